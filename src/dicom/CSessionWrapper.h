// A result set that searches: the study and series C-FIND against its node, the retrieve of
// the series found, and the C-FIND identifier built from its criteria.
#pragma once

#include "model/ResultSet.h"

#include <memory>
#include <string>

class DcmDataset;

class CSessionWrapper : public ResultSet {
public:
    explicit CSessionWrapper(SrType type);
    ~CSessionWrapper() override;

    // Reads the file as a CT report (of the set's dictionary) and keeps it without asking the filter: a
    // single dropped file. False when it does not read.
    bool addReportFromFile(const std::string& path);

    // The study-level identifier of the criteria, rebuilt at each call.
    DcmDataset& identifier();

    // The study and series C-FIND against the node (messages 1, 2, 3; 110 for a failure).
    // True when both levels completed; found series are appended to the series list.
    bool find(const std::string& ownAeTitle, int timeoutSeconds);
    // The series to retrieve: the series list is moved aside as the known series, the find
    // runs, and new series with a known Series Instance UID are dropped. Posts 106 with the
    // count, then 13 and 14 (15 for an Update) when it is 0; returns the count, 0 after a
    // failed find. The requested series become the Series Instance UIDs left.
    int query(const std::string& ownAeTitle, int timeoutSeconds);
    // The retrieve of every listed series, one C-MOVE each, to ownAeTitle (messages 7, 8, 9,
    // 10 per series, 13, then 5 after a cancel or 6 with the packed counts; 112 for a failure
    // status, 110 for a network failure). The number moved, 0 on failure; 1 for an empty list.
    int move(const std::string& ownAeTitle, int timeoutSeconds);
    // One search: the filtered count and the cancel flag reset, the series list taken as the
    // known series, the query, then the retrieve when series are left. Its result, else 0.
    int run(const std::string& ownAeTitle, int timeoutSeconds);

private:
    std::unique_ptr<DcmDataset> m_identifier;
};
