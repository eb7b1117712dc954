#include "dicom/CSessionWrapper.h"

#include "dicom/QueryIdentifier.h"
#include "extract/CtDoseReport.h"
#include "shell/MsgCenter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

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
        ++m_filteredCount;
        return false;
    }
    m_reports.push_back(std::move(report));
    if (MsgCenter* center = MsgCenter::instance())
        center->post(113, 0, 0);
    return true;
}

bool CSessionWrapper::addReportFromFile(const std::string& path) {
    auto report = std::make_unique<CtDoseReport>();
    if (!report->LoadFile(path))
        return false;
    m_reports.push_back(std::move(report));
    return true;
}

bool CSessionWrapper::isEmpty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports.empty();
}

XmlNode CSessionWrapper::criteriaElement() const { return m_criteriaDocument.documentElement().select("Query_Criteria"); }

void CSessionWrapper::extendDateTo(const CSessionWrapper& other) {
    const OptionalDate& theirs = other.m_criteria.studyDateTo();
    const OptionalDate& ours = m_criteria.studyDateTo();
    if (theirs && (!ours || *theirs > *ours))
        m_criteria.setStudyDateTo(theirs);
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
