/*
 * Keeps search criteria that are checked as they are set: a setter takes a value whole or returns
 * false and leaves the old one in place. Texts are bounded by length, dates go through the
 * calendar parser, and the four numeric limits share one range check and one field selector. The
 * text getters turn stored values back into strings, with an empty string for one that is unset.
 */
#include "dose/QueryCriteria.h"

#include "dose/AsciiText.h"

#include <charconv>
#include <cmath>

namespace {

// A text that is too long is refused, not cut. The size is counted in bytes, so a multi-byte
// character uses up more than one; a text of exactly the capacity fits.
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

void QueryCriteria::reset() {
    *this = QueryCriteria();
}

// Copies member by member, so a member added to the class must be added here too or it keeps its
// old value. The setters' results are ignored: a text that came in through the same setter already
// fits.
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
    m_weightFrom = other.m_weightFrom;
    m_weightTo = other.m_weightTo;
    m_ageFrom = other.m_ageFrom;
    m_ageTo = other.m_ageTo;
    m_includeTopogram = other.m_includeTopogram;
    m_systemNames = other.m_systemNames;
    m_bodyParts = other.m_bodyParts;
    return *this;
}

bool QueryCriteria::setGender(std::string_view text) {
    return setLimited(m_gender, text, kGenderCapacity);
}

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

bool QueryCriteria::setBirthDateFrom(std::string_view text) {
    return setParsedDate(m_birthDateFrom, text);
}

bool QueryCriteria::setBirthDateTo(std::string_view text) {
    return setParsedDate(m_birthDateTo, text);
}

std::string QueryCriteria::dateText(Date which) const {
    // Stays null for a value outside the enumeration, which then reads as an unset date.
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

const std::optional<double>& QueryCriteria::limit(Limit which) const {
    // The cast lets one switch serve reading and writing. It is sound because limitField only
    // picks a member and changes nothing, and the result is const again.
    return const_cast<QueryCriteria*>(this)->limitField(which);
}

std::optional<double>& QueryCriteria::limitField(Limit which) {
    switch (which) {
    case Limit::WeightFrom:
        return m_weightFrom;
    case Limit::WeightTo:
        return m_weightTo;
    case Limit::AgeFrom:
        return m_ageFrom;
    // Handled after the switch so that every path returns a reference.
    case Limit::AgeTo:
        break;
    }
    return m_ageTo;
}

bool QueryCriteria::setLimit(Limit which, std::optional<double> value) {
    // An empty optional passes and clears the limit. Zero and the maximum itself are allowed; NaN
    // and the infinities are not.
    if (value && !(std::isfinite(*value) && *value >= 0 && *value <= kLimitMaximum))
        return false;
    limitField(which) = value;
    return true;
}

bool QueryCriteria::setLimitText(Limit which, std::string_view text) {
    const std::optional<double> value = parseLimit(text);
    // Blank text does not parse and so returns false; clearing a limit takes setLimit with an
    // empty optional.
    return value && setLimit(which, value);
}

std::string QueryCriteria::limitText(Limit which) const {
    const std::optional<double>& value = limit(which);
    return value ? formatLimit(*value) : std::string();
}

std::string QueryCriteria::formatLimit(double value) {
    char buffer[64];
    // Without a precision this writes the fewest digits that read back as the same number: 70.5
    // gives "70.5" and 70 gives "70". Fixed notation avoids an exponent, which parseLimit would
    // refuse.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

std::optional<double> QueryCriteria::parseLimit(std::string_view text) {
    text = trim(text);
    const std::size_t point = text.find('.');
    // Only digits and at most one point go on to from_chars, which by itself would also take "-5",
    // "1e3" or "inf". No sign can get through, so the range test below needs no lower bound.
    const bool plain =
        !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
        (point == std::string_view::npos || text.find('.', point + 1) == std::string_view::npos);
    if (!plain)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A lone "." passes the check above and is turned down here, because it holds no digit.
    if (error != std::errc() || end != text.data() + text.size() || value > kLimitMaximum)
        return std::nullopt;
    return value;
}

std::string QueryCriteria::systemNamesText() const {
    return joined(m_systemNames);
}

std::string QueryCriteria::bodyPartsText() const {
    return joined(m_bodyParts);
}
