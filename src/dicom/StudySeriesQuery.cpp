#include "dicom/StudySeriesQuery.h"

#include "dicom/CSessionWrapper.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmnet/dimse.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr T_ASC_PresentationContextID kFindContextId = 1;

constexpr AttributeKey kSpecificCharacterSet{0x0008, 0x0005};
constexpr AttributeKey kStudyDate{0x0008, 0x0020};
constexpr AttributeKey kQueryRetrieveLevel{0x0008, 0x0052};
constexpr AttributeKey kModality{0x0008, 0x0060};
constexpr AttributeKey kPatientId{0x0010, 0x0020};
constexpr AttributeKey kPatientBirthDate{0x0010, 0x0030};
constexpr AttributeKey kPatientSex{0x0010, 0x0040};
constexpr AttributeKey kPatientAge{0x0010, 0x1010};
constexpr AttributeKey kStudyInstanceUid{0x0020, 0x000D};
constexpr AttributeKey kSeriesInstanceUid{0x0020, 0x000E};

void post(CenterPayload event) {
    if (MsgCenter* center = MsgCenter::instance())
        center->post(std::move(event));
}

// As the toolkit returns it; a key the response lacks reads as the empty text.
std::string responseText(DcmDataset* response, AttributeKey key) {
    const char* value = nullptr;
    if (response && response->findAndGetString(DcmTagKey(key.group, key.element), value).good() && value)
        return value;
    return {};
}

bool isOtherSex(const std::string& sex) { return sex.size() == 1 && (sex[0] == 'O' || sex[0] == 'o'); }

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
    const OFCondition closed = m_association.close();
    if (closed.bad()) {
        Association::postFailure(closed);
        return false;
    }
    return true;
}

bool StudySeriesQuery::runLevels(const std::string& ownAeTitle, int timeoutSeconds) {
    post(event::FindNetworkStart{});
    dcmConnectionTimeout.set(timeoutSeconds);
    if (!open(ownAeTitle, timeoutSeconds))
        return false;

    m_request = m_association.findRequest();
    post(event::FindStart{});

    if (!find(m_session.identifier(), &StudySeriesQuery::onStudy, timeoutSeconds))
        return false;
    if (m_session.criteria().gender() == "Male & Female") {
        auto& studies = m_session.studyList();
        studies.erase(std::remove_if(studies.begin(), studies.end(),
                                     [](const KeyMap& study) { return isOtherSex(study.get(kPatientSex)); }),
                      studies.end());
    }

    for (const KeyMap& study : m_session.studyList()) {
        m_request.MessageID = m_association.nextMessageId();
        DcmDataset identifier;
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
    m_contextId = m_association.acceptedContextId(kStudyRootFindSopClass);
    if (m_contextId == 0) {
        writeLog(1, "%s not supported!\n", kStudyRootFindSopClass);
        return false;
    }
    return true;
}

bool StudySeriesQuery::find(DcmDataset& identifier, FindCallback callback, int timeoutSeconds) {
    int responseCount = 0;
    T_DIMSE_C_FindRSP response;
    std::memset(&response, 0, sizeof response);
    DcmDataset* detail = nullptr;
    // The final response's status is not examined: a node that answers with a failure status
    // has simply found nothing.
    const OFCondition condition =
        DIMSE_findUser(m_association.handle(), m_contextId, &m_request, &identifier, responseCount, callback, this,
                       DIMSE_NONBLOCKING, timeoutSeconds * 1000, &response, &detail);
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
    study.set(kSpecificCharacterSet, query->m_session.criteria().specificCharacterSet());
    study.set(kPatientAge, responseText(response, kPatientAge));
    study.set(kPatientSex, responseText(response, kPatientSex));
    study.set(kQueryRetrieveLevel, "SERIES");
    study.set(kPatientId, responseText(response, kPatientId));
    study.set(kStudyInstanceUid, responseText(response, kStudyInstanceUid));
    study.set(kSeriesInstanceUid, responseText(response, kSeriesInstanceUid));
    study.set(kPatientBirthDate, responseText(response, kPatientBirthDate));
    study.set(kStudyDate, responseText(response, kStudyDate));
    study.set(kModality, "SR");
    query->m_session.studyList().push_back(std::move(study));
    post(event::StudiesFound{static_cast<int>(query->m_session.studyList().size())});
}

void StudySeriesQuery::onSeries(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* response) {
    if (!response)
        return;
    auto* query = static_cast<StudySeriesQuery*>(data);
    KeyMap series;
    series.set(kSpecificCharacterSet, query->m_session.criteria().specificCharacterSet());
    series.set(kQueryRetrieveLevel, "SERIES");
    series.set(kPatientId, responseText(response, kPatientId));
    series.set(kStudyInstanceUid, responseText(response, kStudyInstanceUid));
    series.set(kSeriesInstanceUid, responseText(response, kSeriesInstanceUid));
    query->m_session.seriesList().push_back(std::move(series));
    post(event::SeriesFound{static_cast<int>(query->m_session.studyList().size()), ++query->m_seriesFound});
}
