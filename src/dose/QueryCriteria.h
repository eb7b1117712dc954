// The value record of one search or import: which node, which study and
// birth dates, which patient (also by weight and age) and devices, and
// whether topograms are kept.
// Text fields have fixed capacities that the setters enforce.
#pragma once

#include "dose/CalendarDate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QueryCriteria {
public:
    // Longest accepted text of each field.
    static constexpr std::size_t kGenderCapacity = 15;
    static constexpr std::size_t kDicomNodeCapacity = 19;
    static constexpr std::size_t kPatientIdCapacity = 127;
    static constexpr std::size_t kSerialNumberCapacity = 127;
    static constexpr std::size_t kPerformingPhysicianCapacity = 63;
    static constexpr std::size_t kStudyDescriptionCapacity = 127;
    static constexpr std::size_t kSpecificCharacterSetCapacity = 31;

    enum class Date { StudyFrom, StudyTo, BirthFrom, BirthTo };
    // Number ranges of the patient: weight in kg, age in years; bounds included.
    enum class Limit { WeightFrom, WeightTo, AgeFrom, AgeTo };
    // The largest bound accepted, in either unit.
    static constexpr double kLimitMaximum = 1000;

    void reset();
    // Copies every field; the texts through their setters.
    QueryCriteria& assign(const QueryCriteria& other);

    // Each refuses a text longer than its capacity and keeps the old value.
    bool setGender(std::string_view text);
    bool setDicomNode(std::string_view text);
    bool setPatientId(std::string_view text);
    bool setSerialNumber(std::string_view text);
    bool setPerformingPhysician(std::string_view text);
    bool setStudyDescription(std::string_view text);
    bool setSpecificCharacterSet(std::string_view text);
    // Parsed with CalendarDate::parse; an unparsable text keeps the old date.
    bool setBirthDateFrom(std::string_view text);
    bool setBirthDateTo(std::string_view text);
    void setStudyDateFrom(OptionalDate date) { m_studyDateFrom = date; }
    void setStudyDateTo(OptionalDate date) {
        m_studyDateTo = date;
        m_studyDateToFilledIn = false;
    }
    // A to-date nobody gave: the day the criteria went to a result set, so
    // that an Update knows where the search ended. Not a criterion to show.
    void fillInStudyDateTo(OptionalDate date) {
        m_studyDateTo = date;
        m_studyDateToFilledIn = true;
    }
    bool studyDateToFilledIn() const { return m_studyDateToFilledIn; }
    // Refuses a value below 0, above kLimitMaximum or not finite, and keeps
    // the old one; no value unsets the bound.
    bool setLimit(Limit which, std::optional<double> value);
    // Parsed with parseLimit; an unparsable text keeps the old bound.
    bool setLimitText(Limit which, std::string_view text);
    bool setIncludeTopogram(bool include) {
        m_includeTopogram = include;
        return true;
    }

    const std::string& gender() const { return m_gender; }
    const std::string& dicomNode() const { return m_dicomNode; }
    const std::string& patientId() const { return m_patientId; }
    const std::string& serialNumber() const { return m_serialNumber; }
    const std::string& performingPhysician() const { return m_performingPhysician; }
    const std::string& studyDescription() const { return m_studyDescription; }
    const std::string& specificCharacterSet() const { return m_specificCharacterSet; }
    const OptionalDate& studyDateFrom() const { return m_studyDateFrom; }
    const OptionalDate& studyDateTo() const { return m_studyDateTo; }
    const OptionalDate& birthDateFrom() const { return m_birthDateFrom; }
    const OptionalDate& birthDateTo() const { return m_birthDateTo; }
    bool includeTopogram() const { return m_includeTopogram; }
    const std::optional<double>& limit(Limit which) const;
    // A weight or age range is set when either of its bounds is.
    bool hasWeightRange() const { return m_weightFrom || m_weightTo; }
    bool hasAgeRange() const { return m_ageFrom || m_ageTo; }

    std::vector<std::string>& systemNames() { return m_systemNames; }
    const std::vector<std::string>& systemNames() const { return m_systemNames; }
    std::vector<std::string>& bodyParts() { return m_bodyParts; }
    const std::vector<std::string>& bodyParts() const { return m_bodyParts; }

    // "%d-%02d-%02d" of a set date; empty for an unset one.
    std::string dateText(Date which) const;
    // The items joined by ","; empty for an empty list.
    std::string systemNamesText() const;
    std::string bodyPartsText() const;
    // The shortest plain decimal that reads back to the bound ("70", "0.5");
    // empty for an unset one.
    std::string limitText(Limit which) const;

    // The shortest plain decimal that reads back to the value.
    static std::string formatLimit(double value);
    // A plain decimal from 0 to kLimitMaximum ("70", "12.5", " 3 "): digits
    // with at most one '.', no sign or exponent; nothing for any other text.
    static std::optional<double> parseLimit(std::string_view text);

private:
    std::optional<double>& limitField(Limit which);

    std::vector<std::string> m_systemNames;
    std::vector<std::string> m_bodyParts;
    std::string m_gender;
    std::string m_dicomNode;
    std::string m_patientId;
    std::string m_serialNumber;
    std::string m_performingPhysician;
    std::string m_studyDescription;
    std::string m_specificCharacterSet;
    OptionalDate m_studyDateFrom;
    OptionalDate m_studyDateTo;
    OptionalDate m_birthDateFrom;
    OptionalDate m_birthDateTo;
    std::optional<double> m_weightFrom;
    std::optional<double> m_weightTo;
    std::optional<double> m_ageFrom;
    std::optional<double> m_ageTo;
    bool m_includeTopogram = true;
    bool m_studyDateToFilledIn = false;
};
