// An xlsx workbook: sheets of rows with typed cells, the statistics with
// their charts, and the criteria sheet. libxlsxwriter writes the package;
// the rows of the big sheets are made here, as XML in blocks that several
// threads format and deflate, and joined with the library's parts into one
// package when the workbook is closed (the library, writing every cell
// itself, deflates on one thread). Rows are written strictly in order.
#pragma once

#include "export/ExportColumn.h"
#include "workspace/TemporaryFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;
class ExportTable;
struct StatisticsBlock;

struct WorkbookFormats {
    lxw_format* number = nullptr; // right-aligned, a gap to the next column
    lxw_format* date = nullptr;
    lxw_format* time = nullptr;
    lxw_format* dateTime = nullptr;
};

struct CriteriaEntry {
    std::string label;
    std::string value; // as a dose value of the type below would be written
    ExportColumn::Type type = ExportColumn::Type::Text;
    bool heading = false; // the first line of a session
};

class WorkbookWriter {
public:
    // [in] constantMemory: keep one row in memory instead of the sheet (the
    // texts are then written inline rather than shared).
    // [in] parallelRows: the rows of writeTable's sheets made here (always
    // with inline texts); false: every cell through the library.
    WorkbookWriter(const std::string& path, bool constantMemory, bool parallelRows = true);
    // Closes a workbook that close() did not.
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    bool isOpen() const { return m_workbook != nullptr; }
    // The heading row and at most maxRows rows; returns the rows written.
    // onRow is called after each, on the calling thread. The table's rows
    // are made on helper threads.
    long long writeTable(const ExportTable& table, long long maxRows, const std::function<void()>& onRow);
    // The same for a sheet whose rows come in parts: the sheet with its columns (surveyed
    // over every part) and heading, sized for rows rows; then each part's rows below those
    // written before, up to maxRows in all. Returns the part's rows written.
    lxw_worksheet* beginTable(const std::string& sheetName, const std::vector<ExportColumn>& columns,
                              long long rows);
    long long writeRows(lxw_worksheet* sheet, const ExportTable& table, long long rowsBefore,
                        long long maxRows, const std::function<void()>& onRow);
    void writeStatistics(const std::vector<StatisticsBlock>& blocks);
    // The entries, then every cell whose text was cut at the cell limit.
    void writeCriteria(std::vector<CriteriaEntry> entries);
    // Writes the file; false with the library's reason.
    bool close(std::string* error);

private:
    // The data rows of a sheet made here: deflated, in a file of their own
    // until the package is put together.
    struct RowSheet {
        unsigned number = 0; // xl/worksheets/sheetN.xml
        int fd = -1;
        std::uint32_t crc = 0; // of the rows' XML
        std::uint64_t size = 0;
        std::uint64_t compressedSize = 0;
    };
    // The library's package with each RowSheet's rows put into its sheet.
    bool assemble(std::string* error);
    void writeCell(lxw_worksheet* sheet, int row, int column, const ExportColumn& format,
                   const std::string& text);
    // The chart of a block's median and 75th percentile (and reference) beside
    // its table; returns the rows it covers.
    unsigned insertChart(lxw_worksheet* sheet, const StatisticsBlock& block, const std::string& title,
                         unsigned top, unsigned firstData, unsigned lastData, bool withReference);
    static void setUpPrinting(lxw_worksheet* sheet, bool headingRow);
    void noteCut(const std::string& sheet, long long row, unsigned column, const std::string& heading);

    std::string m_path;
    bool m_parallelRows;
    // Where the library writes its package when rows are made here.
    std::unique_ptr<TemporaryFiles::Scoped> m_libraryFile;
    std::vector<RowSheet> m_rowSheets;
    std::string m_rowError; // the first failure to keep a sheet's rows
    lxw_workbook* m_workbook = nullptr;
    lxw_format* m_heading = nullptr;
    lxw_format* m_statistic = nullptr; // at most three decimals shown
    unsigned m_chartColumn = 7;        // where the statistics charts stand
    WorkbookFormats m_formats;
    std::vector<std::string> m_cutCells; // "Details!F12 (Comment)", the first ones
    std::size_t m_cutCount = 0;
};
