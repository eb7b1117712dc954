/*
 * Holds the reports of a query, the criteria they are judged by and the tallies of a run. A report
 * enters through addReport, which filters it, through keepChecked with the verdict already
 * reached, or through addUnfiltered without one. These paths guard the list and the filtered count
 * with one mutex; a second one guards the requested series and received instances. The criteria
 * are also kept as an XML document, which setCriteria and extendDateTo rebuild through
 * criteriaChanged.
 */
#include "model/ResultSet.h"

#include "model/CriteriaElement.h"

ResultSet::ResultSet(SrType type) : m_type(type) {
    m_criteriaDocument.loadXML("<root></root>");
}

ResultSet::~ResultSet() = default;

void ResultSet::setCriteria(const QueryCriteria& criteria) {
    m_criteria.assign(criteria);
    criteriaChanged();
}

void ResultSet::criteriaChanged() {
    BuildCriteriaElement(m_criteria, m_type, m_criteriaDocument);
}

bool ResultSet::addReport(std::unique_ptr<DoseReport> report) {
    if (!report)
        return false;
    // The report is judged before keepChecked takes the lock, so a slow check does not hold up
    // other threads adding reports. It also has to come before the move, which empties the
    // pointer.
    const bool filteredOut = report->IsFilteredOut(&m_criteria);
    return keepChecked(std::move(report), filteredOut);
}

bool ResultSet::keepChecked(std::unique_ptr<DoseReport> report, bool filteredOut) {
    if (!report)
        return false;
    if (filteredOut) {
        const std::lock_guard<std::mutex> guard(m_lock);
        ++m_filteredCount;
        return false;
    }
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_reports.push_back(std::move(report));
    }
    return true;
}

void ResultSet::countFilteredOut() {
    const std::lock_guard<std::mutex> guard(m_lock);
    ++m_filteredCount;
}

void ResultSet::countRefused(bool otherType) {
    ++m_refusedCount;
    // A refusal for another type counts twice, among the refused and among the filtered; other
    // refusals leave the filtered count alone.
    if (otherType) {
        ++m_refusedOtherType;
        countFilteredOut();
    }
}

void ResultSet::addUnfiltered(std::unique_ptr<DoseReport> report) {
    if (!report)
        return;
    const std::lock_guard<std::mutex> guard(m_lock);
    m_reports.push_back(std::move(report));
}

void ResultSet::counts(int& reports, int& filtered) const {
    // Both numbers are read under one lock, so they belong to the same moment.
    const std::lock_guard<std::mutex> guard(m_lock);
    reports = static_cast<int>(m_reports.size());
    filtered = m_filteredCount;
}

bool ResultSet::isEmpty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reports.empty();
}

XmlNode ResultSet::criteriaElement() const {
    return m_criteriaDocument.documentElement().select("Query_Criteria");
}

void ResultSet::extendDateTo(const ResultSet& other) {
    const OptionalDate& theirs = other.m_criteria.studyDateTo();
    const OptionalDate& ours = m_criteria.studyDateTo();
    // The end date only ever moves later: ours 31 March and theirs 30 June gives 30 June, and the
    // reverse changes nothing. When theirs is not set, ours stays.
    if (theirs && (!ours || *theirs > *ours)) {
        // The setter follows how the other set came by its date, so a filled-in date is passed on
        // as filled in.
        if (other.m_criteria.studyDateToFilledIn())
            m_criteria.fillInStudyDateTo(theirs);
        else
            m_criteria.setStudyDateTo(theirs);
    }
    criteriaChanged();
}

bool ResultSet::takeReportsFrom(ResultSet& other) {
    if (&other == this || other.isEmpty())
        return false;
    ReportList taken;
    {
        std::lock_guard<std::mutex> guard(other.m_lock);
        // The swap empties the other list in one step, so its lock is held only briefly.
        taken.swap(other.m_reports);
    }
    for (auto& report : taken)
        m_reports.push_back(std::move(report));
    return true;
}

int ResultSet::removeReports(std::set<int> positions) {
    int removed = 0;
    // Goes from the back because erasing shifts the later elements. To remove 1 and 3 of five, 3
    // goes first, and 1 still names the same report. Positions outside the list are never reached
    // and do not count as removed.
    for (int i = reportCount() - 1; i >= 0 && !positions.empty(); --i) {
        if (positions.erase(i)) {
            m_reports.erase(m_reports.begin() + i);
            ++removed;
        }
    }
    return removed;
}

void ResultSet::setRequestedSeries(std::set<std::string> seriesUids) {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    m_requestedSeries = std::move(seriesUids);
}

bool ResultSet::hasRequested(const std::string& seriesUid) const {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    return m_requestedSeries.count(seriesUid) != 0;
}

void ResultSet::noteReceived(const std::string& sopInstanceUid) {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    m_received.insert(sopInstanceUid);
}

bool ResultSet::hasReceived(const std::string& sopInstanceUid) const {
    std::lock_guard<std::mutex> guard(m_requestedLock);
    return m_received.count(sopInstanceUid) != 0;
}

// Clears the tallies, the received instances and the cancel state; the reports and the requested
// series stay. The two locks are taken one after the other, not nested, so this adds no lock order
// to keep.
void ResultSet::beginRun() {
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
}
