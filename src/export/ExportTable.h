// The rows of one exported sheet: its columns and a generator that produces
// its rows in order, as UTF-8 texts. The generator runs twice, once to learn
// the columns and count the rows, once to write, so that no sheet is ever
// held in memory whole.
#pragma once

#include "export/ExportColumn.h"

#include <functional>
#include <string>
#include <vector>

class ExportTable {
public:
    // Receives each row; "" for an empty cell. Returns false to stop.
    using RowSink = std::function<bool(const std::vector<std::string>& cells)>;
    using Generator = std::function<void(const RowSink& sink)>;

    ExportTable(std::string sheetName, std::vector<ExportColumn> columns, Generator generator)
        : m_sheetName(std::move(sheetName)), m_columns(std::move(columns)),
          m_generator(std::move(generator)) {}

    // The first pass: units, widths and the number of rows.
    void survey();
    // The second pass.
    void forEachRow(const RowSink& sink) const { m_generator(sink); }

    const std::string& sheetName() const { return m_sheetName; }
    const std::vector<ExportColumn>& columns() const { return m_columns; }
    long long rowCount() const { return m_rowCount; }

private:
    std::string m_sheetName;
    std::vector<ExportColumn> m_columns;
    Generator m_generator;
    long long m_rowCount = 0;
};
