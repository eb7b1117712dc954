#include "dicom/CSessionWrapper.h"

#include "dicom/QueryIdentifier.h"
#include "dicom/SeriesMove.h"
#include "dicom/StudySeriesQuery.h"
#include "extract/CtDoseReport.h"
#include "shell/Log.h"
#include "shell/MsgCenter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <algorithm>

CSessionWrapper::CSessionWrapper() : m_identifier(std::make_unique<DcmDataset>()) {
    m_criteriaDocument.loadXML("<root></root>");
}

CSessionWrapper::~CSessionWrapper() = default;

void CSessionWrapper::setCriteria(const QueryCriteria& criteria) {
    m_criteria.assign(criteria);
    rebuildIdentifier();
}

void CSessionWrapper::rebuildIdentifier() { BuildQueryIdentifier(m_criteria, *m_identifier, m_criteriaDocument); }

bool CSessionWrapper::addReport(std::unique_ptr<DoseReport> report) {
    if (!report)
        return false;
    if (report->IsFilteredOut(&m_criteria)) {
        const std::lock_guard<std::mutex> guard(m_lock);
        ++m_filteredCount;
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_reports.push_back(std::move(report));
    }
    if (MsgCenter* center = MsgCenter::instance())
        center->post(113, 0, 0);
    return true;
}

void CSessionWrapper::countFilteredOut() {
    const std::lock_guard<std::mutex> guard(m_lock);
    ++m_filteredCount;
}

void CSessionWrapper::countRefused(bool otherType) {
    ++m_refusedCount;
    if (otherType) {
        ++m_refusedOtherType;
        countFilteredOut();
    }
}

bool CSessionWrapper::addReportFromFile(const std::string& path) {
    auto report = std::make_unique<CtDoseReport>();
    if (!report->LoadFile(path))
        return false;
    m_reports.push_back(std::move(report));
    return true;
}

void CSessionWrapper::counts(int& reports, int& filtered) const {
    const std::lock_guard<std::mutex> guard(m_lock);
    reports = static_cast<int>(m_reports.size());
    filtered = m_filteredCount;
}

bool CSessionWrapper::isEmpty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports.empty();
}

XmlNode CSessionWrapper::criteriaElement() const { return m_criteriaDocument.documentElement().select("Query_Criteria"); }

void CSessionWrapper::extendDateTo(const CSessionWrapper& other) {
    const OptionalDate& theirs = other.m_criteria.studyDateTo();
    const OptionalDate& ours = m_criteria.studyDateTo();
    if (theirs && (!ours || *theirs > *ours)) {
        if (other.m_criteria.studyDateToFilledIn())
            m_criteria.fillInStudyDateTo(theirs);
        else
            m_criteria.setStudyDateTo(theirs);
    }
    rebuildIdentifier();
}

bool CSessionWrapper::takeReportsFrom(CSessionWrapper& other) {
    if (&other == this || other.isEmpty())
        return false;
    ReportList taken;
    {
        std::lock_guard<std::mutex> guard(other.m_lock);
        taken.swap(other.m_reports);
    }
    for (auto& report : taken)
        m_reports.push_back(std::move(report));
    return true;
}

int CSessionWrapper::removeReports(std::set<int> positions) {
    int removed = 0;
    for (int i = reportCount() - 1; i >= 0 && !positions.empty(); --i) {
        if (positions.erase(i)) {
            m_reports.erase(m_reports.begin() + i);
            ++removed;
        }
    }
    return removed;
}

void CSessionWrapper::setRequestedSeries(std::set<std::string> seriesUids) {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    m_requestedSeries = std::move(seriesUids);
}

bool CSessionWrapper::hasRequested(const std::string& seriesUid) const {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    return m_requestedSeries.count(seriesUid) != 0;
}

void CSessionWrapper::noteReceived(const std::string& sopInstanceUid) {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    m_received.insert(sopInstanceUid);
}

bool CSessionWrapper::hasReceived(const std::string& sopInstanceUid) const {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    return m_received.count(sopInstanceUid) != 0;
}

bool CSessionWrapper::find(const std::string& ownAeTitle, int timeoutSeconds) {
    return StudySeriesQuery(*this).run(ownAeTitle, timeoutSeconds);
}

int CSessionWrapper::query(const std::string& ownAeTitle, int timeoutSeconds) {
    static constexpr AttributeKey kSeriesInstanceUid{0x0020, 0x000E};
    // For an Update of a cancelled session these are the series it already holds.
    std::vector<KeyMap> known;
    known.swap(m_seriesList);
    m_studyList.clear();
    setRequestedSeries({});
    if (!find(ownAeTitle, timeoutSeconds))
        return 0;

    if (!known.empty() && !m_seriesList.empty()) {
        std::set<std::string> knownUids;
        for (const KeyMap& series : known)
            knownUids.insert(series.get(kSeriesInstanceUid));
        m_seriesList.erase(std::remove_if(m_seriesList.begin(), m_seriesList.end(),
                                          [&knownUids](const KeyMap& series) {
                                              return knownUids.count(series.get(kSeriesInstanceUid)) != 0;
                                          }),
                           m_seriesList.end());
    }

    const int count = static_cast<int>(m_seriesList.size());
    MsgCenter* center = MsgCenter::instance();
    if (center)
        center->post(106, count, 0);
    if (count > 0) {
        writeLog(1, "Total dose reports: ( %d )!\n", count);
        std::set<std::string> requested;
        for (const KeyMap& series : m_seriesList)
            requested.insert(series.get(kSeriesInstanceUid));
        setRequestedSeries(std::move(requested));
        return count;
    }
    writeLog(1, "No dose reports found!\n\n\n");
    if (center) {
        center->post(13, 0, 0);
        center->post(m_update ? 15 : 14, 0, 0);
    }
    return 0;
}

int CSessionWrapper::move(const std::string& ownAeTitle, int timeoutSeconds) {
    return SeriesMove(*this).run(ownAeTitle, timeoutSeconds);
}

int CSessionWrapper::run(const std::string& ownAeTitle, int timeoutSeconds) {
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_filteredCount = 0;
    }
    m_refusedCount = 0;
    m_refusedOtherType = 0;
    {
        const std::lock_guard<std::mutex> guard(m_requestedLock);
        m_received.clear();
    }
    resetCancel();
    m_retrieveCancelled = false;
    // query() moves the series list aside as the known series.
    if (query(ownAeTitle, timeoutSeconds) == 0)
        return 0;
    return move(ownAeTitle, timeoutSeconds);
}
