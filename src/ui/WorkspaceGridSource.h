// The grid's view of the workspace: row r shows the report at position
// r - 1, column c the value of the attribute key of column c. Texts are
// made when a cell is painted, under the workspace lock, from an index of
// report pointers rebuilt whenever the result list changed.
#pragma once

#include "dose/DoseAttribute.h"
#include "ui/grid/GridCellSource.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class DoseReport;
struct DoseUnit;
class SessionManager;

class WorkspaceGridSource : public GridCellSource {
public:
    explicit WorkspaceGridSource(SessionManager& workspace) : m_workspace(workspace) {}

    // The keys of columns 1..n; column 0 holds the row numbers.
    void setColumnKeys(std::vector<AttributeKey> keys) {
        m_keys = std::move(keys);
        resetUnits();
    }
    const std::vector<AttributeKey>& columnKeys() const { return m_keys; }

    void beginFetch() override;
    void endFetch() override;
    // UTF-8, converted from the report's character set.
    std::string cellText(int row, int column) override;
    // A report text as UTF-8: from its character set, else kept when it is
    // UTF-8 already, else read as ISO-8859-1.
    static std::string DisplayText(std::string text, const std::string& characterSet);

    // Rebuilds the index; the caller holds the workspace lock. Returns the
    // first position whose report differs from the previous index (the
    // report count when none does).
    int rebuild();
    // Lines a report's row needs: the most values any column of it holds.
    // The caller holds the workspace lock.
    int lineCount(int position) const;
    int reportCount() const { return static_cast<int>(m_index.size()); }

    // The unit every value of a column shares, learned report by report so
    // that the window can spread the work: forget what was learned, then
    // look at each report once. The caller holds the workspace lock.
    void resetUnits();
    void surveyUnits(int position);
    // Column c's shared unit as a heading shows it (UTF-8); empty when its
    // values have none, several or only some have one.
    std::string sharedUnit(int column) const;
    std::uint64_t generation() const { return m_generation; }

private:
    SessionManager& m_workspace;
    std::vector<AttributeKey> m_keys;
    std::vector<const DoseReport*> m_index;
    struct ColumnUnit {
        bool surveyed = false; // false: a level whose values carry no units
        AttributeKind kind = AttributeKind::Dataset;
        bool seen = false;
        bool mixed = false;
        std::string text; // as the first value spells it
        const DoseUnit* unit = nullptr;
    };
    std::vector<ColumnUnit> m_units; // per column of m_keys
    // Whether the columns hold an event-level or an accumulated attribute.
    bool m_eventColumns = false;
    bool m_accumulatedColumns = false;
    std::uint64_t m_generation = ~std::uint64_t{0};
    std::unique_lock<std::mutex> m_fetchLock;
};
