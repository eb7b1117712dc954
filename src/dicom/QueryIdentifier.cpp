/*
 * Maps search criteria to the keys of a study-level C-FIND. A key inserted empty restricts nothing
 * and asks the node to return that attribute.
 */
#include "dicom/QueryIdentifier.h"

#include "model/CriteriaElement.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <string>

namespace {

// The match is exact and case-sensitive; any other text gives an empty key, which does not narrow
// the search.
const char* patientSexKey(const std::string& gender) {
    if (gender == "Male")
        return "M";
    if (gender == "Female")
        return "F";
    if (gender == "Other")
        return "O";
    return ""; // "All" and "Male & Female" ask for any sex
}

} // namespace

void FillQueryIdentifier(const QueryCriteria& criteria, DcmDataset& identifier) {
    // The data set is reused between searches; without this a birth date from earlier criteria
    // would remain, as that key is inserted only when set.
    identifier.clear();
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY", true);
    identifier.putAndInsertString(DCM_SpecificCharacterSet, criteria.specificCharacterSet().c_str(), true);
    identifier.putAndInsertString(DCM_StudyInstanceUID, "", true);
    identifier.putAndInsertString(DCM_PatientSex, "", true);
    identifier.putAndInsertString(DCM_PatientAge, "", true);
    identifier.putAndInsertString(DCM_PatientID,
                                  criteria.patientId().empty() ? "*" : criteria.patientId().c_str(), true);
    identifier.putAndInsertString(
        DCM_StudyDate, DicomDateRange(criteria.studyDateFrom(), criteria.studyDateTo()).c_str(), true);
    // Replaces the empty key inserted above: "Female" turns it into "F", while "All" leaves it
    // empty.
    if (!criteria.gender().empty())
        identifier.putAndInsertString(DCM_PatientSex, patientSexKey(criteria.gender()), true);
    const std::string birthRange = DicomDateRange(criteria.birthDateFrom(), criteria.birthDateTo());
    if (!birthRange.empty())
        identifier.putAndInsertString(DCM_PatientBirthDate, birthRange.c_str(), true);
}

void BuildQueryIdentifier(QueryCriteria& criteria, SrType type, DcmDataset& identifier,
                          XmlDocument& criteriaDocument) {
    // Runs first because it gets the criteria as modifiable; the identifier then reads them as
    // they stand afterwards.
    BuildCriteriaElement(criteria, type, criteriaDocument);
    FillQueryIdentifier(criteria, identifier);
}
