/*
 * Finds series on a remote DICOM node in two steps over one association: a C-FIND for studies with
 * the session's identifier, then one C-FIND for series per remaining study. The toolkit hands the
 * responses to static callbacks, which fill the session's study list, the input of the second
 * step, and its series list, the result left behind. The association must be opened first, since
 * that picks the presentation context the finds are sent on. Progress goes out as events, and the
 * study list is cleared and the association closed however the find ends.
 */
#include "dicom/StudySeriesQuery.h"

#include "dicom/CSessionWrapper.h"
#include "dicom/TagKey.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmnet/dimse.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// The standard allows only odd presentation context IDs from 1 to 255.
constexpr T_ASC_PresentationContextID kFindContextId = 1;

// Without a message center the event is dropped and the query goes on.
void post(CenterPayload event) {
    if (MsgCenter* center = MsgCenter::instance())
        center->post(std::move(event));
}

// As the toolkit returns it; a key the response lacks reads as the empty text.
std::string responseText(DcmDataset* response, AttributeKey key) {
    // An element that is present but empty can be found successfully and still give a null
    // pointer, from which no string may be built. The returned string is a copy, so it outlives
    // the response.
    const char* value = nullptr;
    if (response && response->findAndGetString(DcmTagKey(key.group, key.element), value).good() && value)
        return value;
    return {};
}

// Matches the single letter only: "O" and "o" do, an empty sex does not, so a study whose sex the
// node left out stays in the list.
bool isOtherSex(const std::string& sex) {
    return sex.size() == 1 && (sex[0] == 'O' || sex[0] == 'o');
}

} // namespace

bool StudySeriesQuery::run(const std::string& ownAeTitle, int timeoutSeconds) {
    const bool completed = runLevels(ownAeTitle, timeoutSeconds);
    // The study list only lives for the series queries, whichever way the find ended.
    m_session.studyList().clear();
    if (!completed) {
        // Closed in the same order, but the failure that ended the find was already told.
        m_association.close();
        return false;
    }
    // A failed close fails the whole run, although the series found are already in the session's
    // list.
    const OFCondition closed = m_association.close();
    if (closed.bad()) {
        Association::postFailure(closed);
        return false;
    }
    return true;
}

// May return with the association open and the study list filled; run() cleans up both. Series
// found before a later study's query fails stay in the series list.
bool StudySeriesQuery::runLevels(const std::string& ownAeTitle, int timeoutSeconds) {
    post(event::FindNetworkStart{});
    // A toolkit-wide setting, not one of this association, so it has to be in place before the
    // connection is requested.
    dcmConnectionTimeout.set(timeoutSeconds);
    if (!open(ownAeTitle, timeoutSeconds))
        return false;

    m_request = m_association.findRequest();
    post(event::FindStart{});

    if (!find(m_session.identifier(), &StudySeriesQuery::onStudy, timeoutSeconds))
        return false;
    // Filtered here, after the study events went out: with five studies, one of them "O", the last
    // study event says 5 while the series events say 4.
    if (m_session.criteria().gender() == "Male & Female") {
        auto& studies = m_session.studyList();
        studies.erase(
            std::remove_if(studies.begin(), studies.end(),
                           [](const KeyMap& study) { return isOtherSex(study.get(KeyOf(DCM_PatientSex))); }),
            studies.end());
    }

    // Iterating is safe while finds run, because onSeries appends to the series list and leaves
    // this one alone. With no studies the loop is skipped and the find still succeeds.
    for (const KeyMap& study : m_session.studyList()) {
        m_request.MessageID = m_association.nextMessageId();
        DcmDataset identifier;
        // Empty values are sent too: in C-FIND a zero-length key matches anything and asks the
        // node to return the attribute. This is how the Series Instance UID is requested when the
        // study response had none.
        for (const auto& [tag, value] : study.entries())
            identifier.putAndInsertString(DcmTag(tag.group, tag.element), value.c_str());
        if (!find(identifier, &StudySeriesQuery::onSeries, timeoutSeconds))
            return false;
    }
    return true;
}

bool StudySeriesQuery::open(const std::string& ownAeTitle, int timeoutSeconds) {
    OFCondition condition = m_association.initializeNetwork(timeoutSeconds);
    if (condition.good())
        condition = m_association.createParameters();
    if (condition.bad()) {
        writeLog(1, "Initializing find network failed!\n");
        Association::postFailure(condition);
        return false;
    }
    const DicomNode& node = m_session.node();
    m_association.setPeer(ownAeTitle, node.aeTitle(), node.ipAddress(), node.port());
    condition = m_association.addContext(kFindContextId, kStudyRootFindSopClass, kTransferSyntaxCount);
    if (condition.bad()) {
        Association::postFailure(condition);
        return false;
    }
    writeLog(1, "Initializing find network ok!\n");

    post(event::FindConnecting{});
    condition = m_association.request();
    if (condition.bad()) {
        m_association.reportRequestFailure(condition);
        return false;
    }
    writeLog(1, "Find request association success!\n");

    if (m_association.acceptedContextCount() == 0) {
        writeLog(1, "AcceptedPresentationContexts == 0!\n");
        // Carries the request's own (good) condition: the window logs it without a box.
        Association::postFailure(condition);
        return false;
    }
    // Zero is never a valid context ID, so it can stand for a class the node did not accept.
    m_contextId = m_association.acceptedContextId(kStudyRootFindSopClass);
    if (m_contextId == 0) {
        writeLog(1, "%s not supported!\n", kStudyRootFindSopClass);
        return false;
    }
    return true;
}

// Succeeds with no matches as well; only a bad condition from the exchange itself fails it.
bool StudySeriesQuery::find(DcmDataset& identifier, FindCallback callback, int timeoutSeconds) {
    int responseCount = 0;
    T_DIMSE_C_FindRSP response;
    std::memset(&response, 0, sizeof response);
    DcmDataset* detail = nullptr;
    // The final response's status is not examined: a node that answers with a failure status
    // has simply found nothing.
    const OFCondition condition =
        DIMSE_findUser(m_association.handle(), m_contextId, &m_request, &identifier, responseCount, callback,
                       this, DIMSE_NONBLOCKING, timeoutSeconds * 1000, &response, &detail);
    // The toolkit allocates the status detail and leaves it to the caller, so it is owned before
    // the first return.
    std::unique_ptr<DcmDataset> ownedDetail(detail);
    if (condition.bad()) {
        Association::postFailure(condition);
        return false;
    }
    return true;
}

void StudySeriesQuery::onStudy(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* response) {
    if (!response)
        return;
    auto* query = static_cast<StudySeriesQuery*>(data);
    // This order is the order of the keys in the series identifier built from the map. The
    // character set is ours, not the response's; the level is set for the series query.
    KeyMap study;
    study.set(KeyOf(DCM_SpecificCharacterSet), query->m_session.criteria().specificCharacterSet());
    study.set(KeyOf(DCM_PatientAge), responseText(response, KeyOf(DCM_PatientAge)));
    study.set(KeyOf(DCM_PatientSex), responseText(response, KeyOf(DCM_PatientSex)));
    study.set(KeyOf(DCM_QueryRetrieveLevel), "SERIES");
    study.set(KeyOf(DCM_PatientID), responseText(response, KeyOf(DCM_PatientID)));
    study.set(KeyOf(DCM_StudyInstanceUID), responseText(response, KeyOf(DCM_StudyInstanceUID)));
    study.set(KeyOf(DCM_SeriesInstanceUID), responseText(response, KeyOf(DCM_SeriesInstanceUID)));
    study.set(KeyOf(DCM_PatientBirthDate), responseText(response, KeyOf(DCM_PatientBirthDate)));
    study.set(KeyOf(DCM_StudyDate), responseText(response, KeyOf(DCM_StudyDate)));
    // Limits the series query to structured reports.
    study.set(KeyOf(DCM_Modality), "SR");
    query->m_session.studyList().push_back(std::move(study));
    post(event::StudiesFound{static_cast<int>(query->m_session.studyList().size())});
}

void StudySeriesQuery::onSeries(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*,
                                DcmDataset* response) {
    if (!response)
        return;
    // The toolkit passes back the object that find() gave it as callback data.
    auto* query = static_cast<StudySeriesQuery*>(data);
    KeyMap series;
    series.set(KeyOf(DCM_SpecificCharacterSet), query->m_session.criteria().specificCharacterSet());
    series.set(KeyOf(DCM_QueryRetrieveLevel), "SERIES");
    series.set(KeyOf(DCM_PatientID), responseText(response, KeyOf(DCM_PatientID)));
    series.set(KeyOf(DCM_StudyInstanceUID), responseText(response, KeyOf(DCM_StudyInstanceUID)));
    series.set(KeyOf(DCM_SeriesInstanceUID), responseText(response, KeyOf(DCM_SeriesInstanceUID)));
    query->m_session.seriesList().push_back(std::move(series));
    // The series count runs on across studies: three series in the first and two in the second are
    // reported as 1 to 5.
    post(event::SeriesFound{static_cast<int>(query->m_session.studyList().size()), ++query->m_seriesFound});
}
