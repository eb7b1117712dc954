// The rows of one exported sheet: its columns and a generator that produces
// the rows of a range of reports in order, as UTF-8 texts. The generator
// runs twice, once to learn the columns and count the rows, once to write,
// so that no sheet is ever held in memory whole. Ranges of reports are
// independent, so that both passes can share them out among threads.
#pragma once

#include "export/ExportColumn.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class ExportTable {
public:
    // Receives each row; "" for an empty cell. Returns false to stop.
    using RowSink = std::function<bool(const std::vector<std::string>& cells)>;
    // The rows of the reports [first, last); false when the sink stopped it.
    // Called from several threads at once on disjoint ranges.
    using Generator = std::function<bool(std::size_t first, std::size_t last, const RowSink& sink)>;

    ExportTable(std::string sheetName, std::vector<ExportColumn> columns, std::size_t reportCount,
                Generator generator)
        : m_sheetName(std::move(sheetName)), m_columns(std::move(columns)), m_reportCount(reportCount),
          m_generator(std::move(generator)) {}

    // The first pass: units, widths and the number of rows.
    void survey();
    // Instead of the first pass, for a part of a larger sheet: the columns the survey of
    // every part gave and the rows this part has.
    void adoptSurvey(const std::vector<ExportColumn>& columns, long long rows) {
        m_columns = columns;
        m_rowCount = rows;
    }
    // The second pass, over every report or a range of them.
    void forEachRow(const RowSink& sink) const { m_generator(0, m_reportCount, sink); }
    bool forEachRow(std::size_t first, std::size_t last, const RowSink& sink) const {
        return m_generator(first, last, sink);
    }

    const std::string& sheetName() const { return m_sheetName; }
    const std::vector<ExportColumn>& columns() const { return m_columns; }
    long long rowCount() const { return m_rowCount; }
    std::size_t reportCount() const { return m_reportCount; }

    // Threads worth starting for work over the reports, the caller's not
    // counted: for work whose results one thread takes in order at its own
    // pace, and for work shared out in even parts.
    static unsigned helperThreads();
    static unsigned sharingThreads();

private:
    std::string m_sheetName;
    std::vector<ExportColumn> m_columns;
    std::size_t m_reportCount;
    Generator m_generator;
    long long m_rowCount = 0;
};
