#include "dose/QueryCriteria.h"

namespace {

bool setLimited(std::string& field, std::string_view text, std::size_t capacity) {
    if (text.size() > capacity)
        return false;
    field.assign(text);
    return true;
}

bool setParsedDate(OptionalDate& field, std::string_view text) {
    const OptionalDate date = CalendarDate::parse(text);
    if (!date)
        return false;
    field = date;
    return true;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ',';
        text += items[i];
    }
    return text;
}

} // namespace

void QueryCriteria::reset() { *this = QueryCriteria(); }

QueryCriteria& QueryCriteria::assign(const QueryCriteria& other) {
    if (&other == this)
        return *this;
    setGender(other.m_gender);
    setDicomNode(other.m_dicomNode);
    setPatientId(other.m_patientId);
    setSerialNumber(other.m_serialNumber);
    setPerformingPhysician(other.m_performingPhysician);
    setStudyDescription(other.m_studyDescription);
    setSpecificCharacterSet(other.m_specificCharacterSet);
    m_studyDateFrom = other.m_studyDateFrom;
    m_studyDateTo = other.m_studyDateTo;
    m_studyDateToFilledIn = other.m_studyDateToFilledIn;
    m_birthDateFrom = other.m_birthDateFrom;
    m_birthDateTo = other.m_birthDateTo;
    m_includeTopogram = other.m_includeTopogram;
    m_systemNames = other.m_systemNames;
    m_bodyParts = other.m_bodyParts;
    return *this;
}

bool QueryCriteria::setGender(std::string_view text) { return setLimited(m_gender, text, kGenderCapacity); }

bool QueryCriteria::setDicomNode(std::string_view text) {
    return setLimited(m_dicomNode, text, kDicomNodeCapacity);
}

bool QueryCriteria::setPatientId(std::string_view text) {
    return setLimited(m_patientId, text, kPatientIdCapacity);
}

bool QueryCriteria::setSerialNumber(std::string_view text) {
    return setLimited(m_serialNumber, text, kSerialNumberCapacity);
}

bool QueryCriteria::setPerformingPhysician(std::string_view text) {
    return setLimited(m_performingPhysician, text, kPerformingPhysicianCapacity);
}

bool QueryCriteria::setStudyDescription(std::string_view text) {
    return setLimited(m_studyDescription, text, kStudyDescriptionCapacity);
}

bool QueryCriteria::setSpecificCharacterSet(std::string_view text) {
    return setLimited(m_specificCharacterSet, text, kSpecificCharacterSetCapacity);
}

bool QueryCriteria::setBirthDateFrom(std::string_view text) { return setParsedDate(m_birthDateFrom, text); }

bool QueryCriteria::setBirthDateTo(std::string_view text) { return setParsedDate(m_birthDateTo, text); }

std::string QueryCriteria::dateText(Date which) const {
    const OptionalDate* date = nullptr;
    switch (which) {
    case Date::StudyFrom:
        date = &m_studyDateFrom;
        break;
    case Date::StudyTo:
        date = &m_studyDateTo;
        break;
    case Date::BirthFrom:
        date = &m_birthDateFrom;
        break;
    case Date::BirthTo:
        date = &m_birthDateTo;
        break;
    }
    return date && *date ? (*date)->text() : std::string();
}

std::string QueryCriteria::systemNamesText() const { return joined(m_systemNames); }

std::string QueryCriteria::bodyPartsText() const { return joined(m_bodyParts); }
