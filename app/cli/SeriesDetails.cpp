/*
 * Asks a node by C-FIND for the descriptive columns of a list of series and joins them per series.
 * fetch opens one association and sends one query per distinct study and one per list entry;
 * onResponse files each answer into the study or the series map. row then reads only those maps,
 * so it has nothing to give until fetch has run.
 */
#include "cli/SeriesDetails.h"

#include "dicom/Association.h"
#include "dicom/TagKey.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstring>
#include <memory>

namespace {

constexpr T_ASC_PresentationContextID kFindContextId = 1;

// A null dataset or an absent tag gives the empty string; several values come back as one text,
// joined by backslashes.
std::string textOf(DcmDataset* response, const DcmTagKey& tag) {
    OFString value;
    if (response && response->findAndGetOFStringArray(tag, value).good())
        return value.c_str();
    return {};
}

// Travels through DCMTK's untyped callback pointer. rows points into the SeriesDetails being
// filled, and seriesLevel picks both the key and the columns that onResponse writes.
struct FindTarget {
    std::map<std::string, SeriesDetails::Row>* rows;
    bool seriesLevel;
};

void onResponse(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* response) {
    auto* target = static_cast<FindTarget*>(data);
    if (!response)
        return;
    if (target->seriesLevel) {
        // The key is the UID in the answer, not the one asked for, so a repeated UID overwrites
        // its earlier row.
        SeriesDetails::Row& row = (*target->rows)[textOf(response, DCM_SeriesInstanceUID)];
        row.modality = textOf(response, DCM_Modality);
        row.seriesDescription = textOf(response, DCM_SeriesDescription);
    } else {
        SeriesDetails::Row& row = (*target->rows)[textOf(response, DCM_StudyInstanceUID)];
        row.patientName = textOf(response, DCM_PatientName);
        row.studyDate = textOf(response, DCM_StudyDate);
        row.studyDescription = textOf(response, DCM_StudyDescription);
    }
}

// One C-FIND; a failed one leaves its columns empty.
void find(Association& association, T_ASC_PresentationContextID contextId, DcmDataset& identifier,
          FindTarget& target, int timeoutSeconds) {
    T_DIMSE_C_FindRQ request = association.findRequest();
    T_DIMSE_C_FindRSP response;
    std::memset(&response, 0, sizeof response);
    int responseCount = 0;
    DcmDataset* detail = nullptr;
    // The time-out bounds the wait for each answer. The status detail is allocated by DCMTK and
    // belongs to the caller, hence the delete.
    DIMSE_findUser(association.handle(), contextId, &request, &identifier, responseCount, &onResponse,
                   &target, DIMSE_NONBLOCKING, timeoutSeconds, &response, &detail);
    delete detail;
}

} // namespace

bool SeriesDetails::fetch(const DicomNode& node, const std::string& ownAeTitle, int timeoutSeconds,
                          const std::vector<KeyMap>& seriesList) {
    if (seriesList.empty())
        return true;
    Association association;
    OFCondition condition = association.initializeNetwork(timeoutSeconds);
    if (condition.good())
        condition = association.createParameters();
    if (condition.bad())
        return false;
    association.setPeer(ownAeTitle, node.aeTitle(), node.ipAddress(), node.port());
    if (association.addContext(kFindContextId, kStudyRootFindSopClass, kTransferSyntaxCount).bad() ||
        association.request().bad())
        return false;
    const T_ASC_PresentationContextID contextId = association.acceptedContextId(kStudyRootFindSopClass);
    // Valid presentation context IDs are odd, so 0 can only mean that the node accepted none for
    // this query.
    if (contextId == 0)
        return false;

    FindTarget studies{&m_studies, false};
    FindTarget series{&m_series, true};
    for (const KeyMap& entry : seriesList) {
        const std::string studyUid = entry.get(KeyOf(DCM_StudyInstanceUID));
        // Three series of one study cost four queries: one for the study and three for the series.
        if (m_studies.count(studyUid) == 0) {
            DcmDataset identifier;
            identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
            identifier.putAndInsertString(DCM_PatientID, entry.get(KeyOf(DCM_PatientID)).c_str());
            identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
            // A key sent empty matches everything and asks the node to return its value.
            identifier.putAndInsertString(DCM_PatientName, "");
            identifier.putAndInsertString(DCM_StudyDate, "");
            identifier.putAndInsertString(DCM_StudyDescription, "");
            find(association, contextId, identifier, studies, timeoutSeconds);
            // Creates an empty row when the node returned none, so that the next series of this
            // study does not ask again.
            m_studies[studyUid];
        }
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
        identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
        identifier.putAndInsertString(DCM_SeriesInstanceUID, entry.get(KeyOf(DCM_SeriesInstanceUID)).c_str());
        identifier.putAndInsertString(DCM_Modality, "");
        identifier.putAndInsertString(DCM_SeriesDescription, "");
        find(association, contextId, identifier, series, timeoutSeconds);
    }
    association.close();
    return true;
}

SeriesDetails::Row SeriesDetails::row(const std::string& studyUid, const std::string& seriesUid) const {
    Row row;
    if (const auto study = m_studies.find(studyUid); study != m_studies.end())
        row = study->second;
    if (const auto found = m_series.find(seriesUid); found != m_series.end()) {
        // Only the two series columns are copied: assigning the whole series row would blank the
        // patient name and the study columns taken above.
        row.modality = found->second.modality;
        row.seriesDescription = found->second.seriesDescription;
    }
    return row;
}
