#include "dicom/SeriesMove.h"

#include "dicom/CSessionWrapper.h"
#include "dicom/StorageScp.h"
#include "dicom/TagKey.h"
#include "shell/CenterMessage.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr T_ASC_PresentationContextID kFindContextId = 1;
constexpr T_ASC_PresentationContextID kMoveContextId = 3;

// Some or all objects of the series were not stored because our SCP refused them (0xB000 some
// failed; 0xA702 or a 0xCxxx failure when every one did): the reports that came are kept and
// the retrieve goes on. A failure without a refusal of ours (nobody listening) still ends it.
bool refusedByUs(DIC_US status, bool refusedDuringMove) {
    if (status == STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures)
        return true;
    return refusedDuringMove &&
           (status == STATUS_MOVE_Refused_OutOfResourcesSubOperations || (status & 0xF000) == 0xC000);
}

void post(CenterPayload event) {
    if (MsgCenter* center = MsgCenter::instance())
        center->post(std::move(event));
}

struct SeriesCounts {
    int kept = 0;
    int filtered = 0;
    int refused = 0;
    int otherType = 0;
};

SeriesCounts countsOf(const CSessionWrapper& session) {
    SeriesCounts counts;
    session.counts(counts.kept, counts.filtered);
    counts.refused = session.refusedCount();
    counts.otherType = session.refusedOtherTypeCount();
    return counts;
}

} // namespace

int SeriesMove::run(const std::string& ownAeTitle, int timeoutSeconds) {
    if (m_session.seriesList().empty())
        return 1;
    post(event::MoveNetworkStart{});
    if (!open(ownAeTitle, timeoutSeconds)) {
        m_association.close();
        return 0;
    }
    const int moved = moveAll(ownAeTitle, timeoutSeconds);

    post(event::ProgressEnd{});
    if (m_lastCondition.bad())
        Association::postFailure(m_lastCondition);
    m_session.seriesList().clear();
    m_association.close();

    if (m_lastStatus != STATUS_Success) {
        post(event::MoveFailed{m_lastStatus, DU_cmoveStatusString(m_lastStatus)});
        return 0;
    }
    if (m_session.isCancelled()) {
        writeLog(1, "Moving session canceled!\n\n\n");
        m_session.markRetrieveCancelled();
        post(event::RetrieveCancelled{});
    } else {
        writeLog(1, "Moving session complete!\n\n\n");
        int reports = 0;
        int filtered = 0;
        m_session.counts(reports, filtered);
        post(event::RetrieveCompleted{reports + filtered, filtered});
    }
    return moved;
}

bool SeriesMove::open(const std::string& ownAeTitle, int timeoutSeconds) {
    // The configured time-out rather than a fixed 1000 s for the association's own waits: a
    // node that accepts the connection and then stays silent must not hold shutdown, which
    // joins this thread.
    OFCondition condition = m_association.initializeNetwork(timeoutSeconds);
    if (condition.good())
        condition = m_association.createParameters();
    if (condition.bad()) {
        Association::postFailure(condition);
        return false;
    }
    const DicomNode& node = m_session.node();
    m_association.setPeer(ownAeTitle, node.aeTitle(), node.ipAddress(), node.port());
    // FIND is proposed as well, for a series whose objects must be moved one by one.
    condition = m_association.addContext(kFindContextId, kStudyRootFindSopClass, kTransferSyntaxCount);
    if (condition.good())
        condition = m_association.addContext(kMoveContextId, kStudyRootMoveSopClass, kTransferSyntaxCount);
    if (condition.bad()) {
        Association::postFailure(condition);
        return false;
    }

    post(event::MoveConnecting{});
    condition = m_association.request();
    if (condition.bad()) {
        m_association.reportRequestFailure(condition);
        return false;
    }
    if (m_association.acceptedContextCount() == 0) {
        // The request's own (good) condition: the window logs it without a box.
        Association::postFailure(condition);
        return false;
    }
    m_contextId = m_association.acceptedContextId(kStudyRootMoveSopClass);
    m_findContextId = m_association.acceptedContextId(kStudyRootFindSopClass);
    if (m_contextId == 0) {
        writeLog(1, "%s not supported!\n", kStudyRootMoveSopClass);
        return false;
    }
    return true;
}

int SeriesMove::moveAll(const std::string& ownAeTitle, int timeoutSeconds) {
    post(event::RetrieveStart{});
    int moved = 0;
    T_DIMSE_C_MoveRQ request;
    std::memset(&request, 0, sizeof request);
    OFStandard::strlcpy(request.AffectedSOPClassUID, kStudyRootMoveSopClass,
                        sizeof request.AffectedSOPClassUID);
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    OFStandard::strlcpy(request.MoveDestination, ownAeTitle.c_str(), sizeof request.MoveDestination);

    for (const KeyMap& series : m_session.seriesList()) {
        request.MessageID = m_association.nextMessageId();
        // Read once per series: a cancel pressed during a C-MOVE lets that one run to its final
        // response. Nothing is outstanding here, so the cancel carries the ID just taken.
        if (m_session.isCancelled()) {
            if (DIMSE_sendCancelRequest(m_association.handle(), m_contextId, request.MessageID).bad())
                writeLog(1, "Send cancel move failed!\n");
            break;
        }
        if (series.get(KeyOf(DCM_PatientID)).empty() || series.get(KeyOf(DCM_StudyInstanceUID)).empty() ||
            series.get(KeyOf(DCM_SeriesInstanceUID)).empty())
            continue;

        DcmDataset identifier;
        for (const auto& [tag, value] : series.entries())
            identifier.putAndInsertString(DcmTag(tag.group, tag.element), value.c_str(), OFTrue);

        const SeriesCounts before = countsOf(m_session);
        bool refused = false;
        m_lastStatus = moveIdentifier(request, identifier, timeoutSeconds, refused);
        // Some nodes (Orthanc) end the series at the first refused sub-operation with a
        // failure instead of the warning, so the reports after it never came.
        if (refused && m_lastCondition.good() && m_lastStatus != STATUS_Success &&
            m_lastStatus != STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures)
            moveRemainingReports(series, request, timeoutSeconds);
        if (refusedByUs(m_lastStatus, refused)) {
            writeLog(1, "Move warning: %s, some sub-operations refused by us\n",
                     DU_cmoveStatusString(m_lastStatus));
            m_lastStatus = STATUS_Success;
        }
        if (m_lastStatus != STATUS_Success) {
            writeLog(1, "Move error: %s\n", DU_cmoveStatusString(m_lastStatus));
            break;
        }
        writeLog(1, "Moving dose report %d ok!\n", moved);
        if (m_lastCondition.bad())
            break;
        ++moved;
        // What this series' move brought, told before the count moves on.
        const SeriesCounts after = countsOf(m_session);
        const int otherType = after.otherType - before.otherType;
        post(event::SeriesOutcome{after.kept - before.kept, after.refused - before.refused,
                                  after.filtered - before.filtered - otherType});
        post(event::Progress{moved});
    }
    return moved;
}

DIC_US SeriesMove::moveIdentifier(T_DIMSE_C_MoveRQ& request, DcmDataset& identifier, int timeoutSeconds,
                                  bool& refused) {
    T_DIMSE_C_MoveRSP response;
    std::memset(&response, 0, sizeof response);
    DcmDataset* detail = nullptr;
    DcmDataset* responseIdentifiers = nullptr;
    // No network for sub-operations: the node stores to the storage SCP on an association
    // of its own. Every wait for a response is bounded by the time-out.
    const unsigned refusalsBefore = StorageScp::refusals();
    m_lastCondition =
        DIMSE_moveUser(m_association.handle(), m_contextId, &request, &identifier, &SeriesMove::onResponse,
                       this, DIMSE_NONBLOCKING, timeoutSeconds, nullptr, nullptr, nullptr, &response, &detail,
                       &responseIdentifiers, OFFalse);
    std::unique_ptr<DcmDataset> ownedDetail(detail);
    std::unique_ptr<DcmDataset> ownedIdentifiers(responseIdentifiers);
    refused = StorageScp::refusals() != refusalsBefore;
    if (response.NumberOfFailedSubOperations > 0)
        writeLog(1, "Move: %u sub-operations failed\n",
                 static_cast<unsigned>(response.NumberOfFailedSubOperations));
    return response.DimseStatus;
}

namespace {

struct SeriesInstance {
    std::string sopInstanceUid;
    std::string sopClassUid;
};

void onInstance(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* response) {
    if (!data || !response)
        return;
    OFString instance, sopClass;
    response->findAndGetOFString(DCM_SOPInstanceUID, instance);
    response->findAndGetOFString(DCM_SOPClassUID, sopClass);
    if (!instance.empty())
        static_cast<std::vector<SeriesInstance>*>(data)->push_back({instance.c_str(), sopClass.c_str()});
}

// Every structured report class (PS3.4 B.5): what is not a dose report of the type is refused
// once more, cheaply, but what is one is never missed.
bool isStructuredReport(const std::string& sopClassUid) {
    return sopClassUid.empty() || sopClassUid.rfind("1.2.840.10008.5.1.4.1.1.88.", 0) == 0;
}

} // namespace

void SeriesMove::moveRemainingReports(const KeyMap& series, T_DIMSE_C_MoveRQ& request, int timeoutSeconds) {
    if (m_findContextId == 0) {
        writeLog(1, "Move: series %s cut short, the node offers no FIND to fetch the rest\n",
                 series.get(KeyOf(DCM_SeriesInstanceUID)).c_str());
        return;
    }
    DcmDataset query;
    query.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
    query.putAndInsertString(DCM_StudyInstanceUID, series.get(KeyOf(DCM_StudyInstanceUID)).c_str());
    query.putAndInsertString(DCM_SeriesInstanceUID, series.get(KeyOf(DCM_SeriesInstanceUID)).c_str());
    query.putAndInsertString(DCM_SOPInstanceUID, "");
    query.putAndInsertString(DCM_SOPClassUID, "");
    T_DIMSE_C_FindRQ find = m_association.findRequest(DIMSE_PRIORITY_MEDIUM);
    std::vector<SeriesInstance> instances;
    int responses = 0;
    T_DIMSE_C_FindRSP found;
    std::memset(&found, 0, sizeof found);
    DcmDataset* detail = nullptr;
    m_lastCondition =
        DIMSE_findUser(m_association.handle(), m_findContextId, &find, &query, responses, onInstance,
                       &instances, DIMSE_NONBLOCKING, timeoutSeconds, &found, &detail);
    delete detail;
    if (m_lastCondition.bad())
        return;
    writeLog(1, "Move: series %s cut short, %zu instances found, fetching its reports one by one\n",
             series.get(KeyOf(DCM_SeriesInstanceUID)).c_str(), instances.size());
    for (const SeriesInstance& instance : instances) {
        if (m_session.isCancelled())
            break;
        if (!isStructuredReport(instance.sopClassUid) || m_session.hasReceived(instance.sopInstanceUid))
            continue;
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        identifier.putAndInsertString(DCM_StudyInstanceUID, series.get(KeyOf(DCM_StudyInstanceUID)).c_str());
        identifier.putAndInsertString(DCM_SeriesInstanceUID,
                                      series.get(KeyOf(DCM_SeriesInstanceUID)).c_str());
        identifier.putAndInsertString(DCM_SOPInstanceUID, instance.sopInstanceUid.c_str());
        request.MessageID = m_association.nextMessageId();
        bool refused = false;
        const DIC_US status = moveIdentifier(request, identifier, timeoutSeconds, refused);
        if (m_lastCondition.bad())
            return;
        if (status != STATUS_Success && !refused)
            writeLog(1, "Move of instance %s: %s\n", instance.sopInstanceUid.c_str(),
                     DU_cmoveStatusString(status));
    }
}

void SeriesMove::onResponse(void*, T_DIMSE_C_MoveRQ*, int responseCount, T_DIMSE_C_MoveRSP* response) {
    if (!response)
        return;
    // There is no console: the dump goes to the log.
    OFString text;
    DIMSE_dumpMessage(text, *response, DIMSE_INCOMING);
    writeLog(0, "Move Response %d: %s\n", responseCount, text.c_str());
}
