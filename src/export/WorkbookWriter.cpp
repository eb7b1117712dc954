#include "export/WorkbookWriter.h"

#include "export/CellValue.h"
#include "export/ChunkDeflater.h"
#include "export/DoseStatistics.h"
#include "export/ExportTable.h"
#include "export/SheetXml.h"
#include "export/ZipReader.h"
#include "export/ZipWriter.h"
#include "shell/SystemError.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {

// The width of a statistics chart and its gap to the table, in pixels.
constexpr double kChartWidth = 480;
constexpr int kChartGap = 12;

// The longest text a cell may hold, in characters as the spreadsheet
// program counts them (UTF-16 units: a character beyond U+FFFF counts two).
constexpr std::size_t kMaxCellText = 32767;
// Cut cells named one by one in the Criteria sheet; the rest are counted.
constexpr std::size_t kCutCellsNamed = 100;
// The rows' deflate level: the fastest one makes a Details sheet about a
// quarter larger than the library's level 6 does, in about half its CPU time.
constexpr int kRowsDeflateLevel = 1;

// The text, cut after its last whole character within the limit.
std::string_view cellText(std::string_view text, bool* cut = nullptr) {
    if (cut)
        *cut = false;
    if (text.size() <= kMaxCellText)
        return text;
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue; // inside a character
        units += c >= 0xF0 ? 2 : 1;
        if (units > kMaxCellText) {
            if (cut)
                *cut = true;
            return text.substr(0, i);
        }
    }
    return text;
}

std::string columnName(lxw_col_t column) {
    return SheetXml::columnLetters(column);
}

double widthOf(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return std::clamp(static_cast<double>(count) + 2.0, 8.0, 60.0);
}

// A cell as the library takes it. Made on a helper thread, so that the
// writer's thread does nothing but hand cells to the library.
struct PreparedCell {
    double number = 0;
    lxw_format* format = nullptr;
    std::size_t text = 0; // where its NUL-terminated text starts in the batch's texts
    std::size_t length = 0;
    lxw_col_t column = 0;
    unsigned source = 0; // the table's column, and its slot
    unsigned slot = 0;
    bool isNumber = false;
    bool cut = false; // the text was longer than a cell holds
};

// The rows of a few consecutive reports, ready to write.
struct Batch {
    std::vector<PreparedCell> cells;
    std::vector<std::size_t> rowEnds; // cells.size() after each row
    std::string texts;
    std::size_t sequence = 0;
    bool filled = false; // cells made: the rows it has are known
    bool ready = false;  // ready to write
    // When the rows are made here: the data rows before this batch's, and its deflated XML.
    long long firstRow = 0;
    std::string deflated;
    std::uint32_t crc = 0;
    std::uint64_t xmlSize = 0;

    void clear() {
        cells.clear();
        rowEnds.clear();
        texts.clear();
    }
};

// Empty cells are left out. [in] first: the sheet column of the column's
// first slot; source: the column's index in its table.
void prepareCell(const WorkbookFormats& formats, const ExportColumn& format, lxw_col_t first,
                 std::string_view text, Batch& batch, unsigned source = 0) {
    if (text.empty())
        return;
    PreparedCell cell;
    cell.column = first;
    cell.source = source;
    if (format.numeric()) {
        const ExportColumn::Placed placed = format.place(text);
        if (placed.number) {
            cell.isNumber = true;
            cell.number = *placed.number;
            cell.format = formats.number;
            batch.cells.push_back(cell);
            return;
        }
        cell.column = static_cast<lxw_col_t>(first + placed.slot);
        cell.slot = static_cast<unsigned>(placed.slot);
    }
    std::optional<CalendarTime> time;
    switch (format.type()) {
    case ExportColumn::Type::Date:
        time = CellValue::parseDate(text);
        cell.format = formats.date;
        break;
    case ExportColumn::Type::Time:
        time = CellValue::parseTime(text);
        cell.format = formats.time;
        break;
    case ExportColumn::Type::DateTime:
        time = CellValue::parseDateTime(text);
        cell.format = formats.dateTime;
        break;
    default:
        break;
    }
    if (time) {
        cell.isNumber = true;
        cell.number = CellValue::excelSerial(*time);
    } else {
        cell.format = nullptr;
        cell.text = batch.texts.size();
        const std::string_view kept = cellText(text, &cell.cut);
        cell.length = kept.size();
        batch.texts.append(kept);
        batch.texts.push_back('\0');
    }
    batch.cells.push_back(cell);
}

// The sheet column of each column's first slot.
std::vector<lxw_col_t> firstSlots(const std::vector<ExportColumn>& columns) {
    std::vector<lxw_col_t> first;
    lxw_col_t next = 0;
    for (const ExportColumn& column : columns) {
        first.push_back(next);
        next = static_cast<lxw_col_t>(next + column.slotCount());
    }
    return first;
}

void writeCells(lxw_worksheet* sheet, lxw_row_t row, const Batch& batch, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const PreparedCell& cell = batch.cells[i];
        if (cell.isNumber)
            worksheet_write_number(sheet, row, cell.column, cell.number, cell.format);
        else
            worksheet_write_string(sheet, row, cell.column, batch.texts.data() + cell.text, nullptr);
    }
}

// The style index of each cell format, fixed before any cell is written so
// that it does not depend on which kind of cell comes first.
class CellStyles {
public:
    explicit CellStyles(const WorkbookFormats& formats) {
        std::size_t i = 0;
        for (lxw_format* format : {formats.number, formats.date, formats.time, formats.dateTime})
            m_styles[i++] = {format, format ? lxw_format_get_xf_index(format) : 0};
    }
    std::int32_t of(const lxw_format* format) const {
        for (const auto& [known, index] : m_styles)
            if (known == format)
                return index;
        return 0;
    }

private:
    std::array<std::pair<const lxw_format*, std::int32_t>, 4> m_styles{};
};

// The batch's rows as sheet XML, deflated: those of the data rows below
// `rows`, the batch's first one being data row firstRow (0-based).
void encodeRows(Batch& batch, long long rows, const std::vector<std::string>& letters,
                const CellStyles& styles, ChunkDeflater& deflater, std::string& xml, std::string& deflated) {
    xml.clear();
    std::size_t begin = 0;
    for (std::size_t k = 0; k < batch.rowEnds.size(); ++k) {
        const long long data = batch.firstRow + static_cast<long long>(k);
        const std::size_t end = batch.rowEnds[k];
        if (data >= rows)
            break;
        // The heading is row 1; a row without cells is left out, as the library does.
        const auto row = static_cast<std::uint32_t>(data + 2);
        if (begin < end) {
            SheetXml::beginRow(xml, row);
            for (std::size_t i = begin; i < end; ++i) {
                const PreparedCell& cell = batch.cells[i];
                if (cell.isNumber)
                    SheetXml::numberCell(xml, letters[cell.column], row, styles.of(cell.format), cell.number);
                else
                    SheetXml::textCell(xml, letters[cell.column], row,
                                       std::string_view(batch.texts.data() + cell.text, cell.length));
            }
            SheetXml::endRow(xml);
        }
        begin = end;
    }
    batch.xmlSize = xml.size();
    batch.crc = ChunkDeflater::crc(xml);
    // Deflated into room for the worst case, then kept at its size.
    if (xml.empty())
        deflated.clear();
    else
        deflater.deflate(xml, false, deflated);
    batch.deflated.assign(deflated);
}

// A file for a sheet's deflated rows beside the workbook, gone once closed.
int anonymousFileBeside(const std::string& path) {
    std::string pattern = path + ".rows-XXXXXX";
    int handle = -1;
    const int fd = TemporaryFiles::CreateRegistered(pattern, handle);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    TemporaryFiles::Forget(handle);
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    for (std::size_t left = bytes.size(); left > 0;) {
        const ssize_t done = ::write(fd, data, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        left -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

WorkbookWriter::WorkbookWriter(const std::string& path, bool constantMemory, bool parallelRows)
    : m_path(path), m_parallelRows(parallelRows) {
    lxw_workbook_options options = {};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    options.use_zip64 = LXW_TRUE;
    std::string libraryPath = path;
    if (parallelRows) {
        // The library's package is read back at the end: beside the workbook, removed however the export
        // ends.
        libraryPath = path + ".parts-XXXXXX";
        int handle = -1;
        const int fd = TemporaryFiles::CreateRegistered(libraryPath, handle);
        if (fd < 0)
            return;
        ::close(fd);
        m_libraryFile = std::make_unique<TemporaryFiles::Scoped>(libraryPath, handle);
    }
    m_workbook = workbook_new_opt(libraryPath.c_str(), &options);
    if (!m_workbook)
        return;
    m_heading = workbook_add_format(m_workbook);
    format_set_bold(m_heading);
    // Numbers stand right-aligned with a gap, so that a count and the dose
    // beside it never read as one number; the general format shows no
    // thousands separators.
    auto rightAligned = [this](const char* numberFormat) {
        lxw_format* format = workbook_add_format(m_workbook);
        format_set_align(format, LXW_ALIGN_RIGHT);
        format_set_indent(format, 1);
        if (numberFormat)
            format_set_num_format(format, numberFormat);
        return format;
    };
    m_formats.number = rightAligned(nullptr);
    m_formats.date = rightAligned("yyyy-mm-dd");
    m_formats.time = rightAligned("hh:mm:ss");
    m_formats.dateTime = rightAligned("yyyy-mm-dd hh:mm:ss");
    // The cell keeps the whole value.
    m_statistic = rightAligned("0.0##");
}

WorkbookWriter::~WorkbookWriter() {
    if (m_workbook)
        workbook_close(m_workbook);
    for (const RowSheet& sheet : m_rowSheets)
        if (sheet.fd >= 0)
            ::close(sheet.fd);
}

void WorkbookWriter::writeCell(lxw_worksheet* sheet, int row, int column, const ExportColumn& format,
                               const std::string& text) {
    Batch batch;
    prepareCell(m_formats, format, static_cast<lxw_col_t>(column), text, batch);
    writeCells(sheet, static_cast<lxw_row_t>(row), batch, 0, batch.cells.size());
}

long long WorkbookWriter::writeTable(const ExportTable& table, long long maxRows,
                                     const std::function<void()>& onRow) {
    lxw_worksheet* sheet =
        beginTable(table.sheetName(), table.columns(), std::min(table.rowCount(), maxRows));
    return sheet ? writeRows(sheet, table, 0, maxRows, onRow) : 0;
}

lxw_worksheet* WorkbookWriter::beginTable(const std::string& sheetName,
                                          const std::vector<ExportColumn>& columns, long long rows) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, sheetName.c_str());
    if (!sheet)
        return nullptr;
    const std::vector<lxw_col_t> slotStart = firstSlots(columns);
    // Constant-memory mode writes a row once the next begins: widths, panes and the
    // heading come first.
    lxw_col_t sheetColumns = 0;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t slot = 0; slot < columns[c].slotCount(); ++slot) {
            const auto at = static_cast<lxw_col_t>(slotStart[c] + slot);
            worksheet_set_column(sheet, at, at, columns[c].width(slot), nullptr);
            worksheet_write_string(sheet, 0, at, columns[c].heading(slot).c_str(), m_heading);
            sheetColumns = static_cast<lxw_col_t>(at + 1);
        }
    worksheet_freeze_panes(sheet, 1, 0);
    setUpPrinting(sheet, true);
    if (sheetColumns > 0)
        worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(std::max(rows, 1LL)),
                             static_cast<lxw_col_t>(sheetColumns - 1));
    // The rows made here go to a file of their own until the package is put together.
    if (m_parallelRows && rows > 0) {
        RowSheet made;
        made.number = sheet->index + 1u;
        made.fd = anonymousFileBeside(m_path);
        if (made.fd < 0) {
            if (m_rowError.empty())
                m_rowError = "cannot create a file beside " + m_path + ": " + SystemErrorText(errno);
            return sheet;
        }
        m_rowSheets.push_back(made);
    }
    return sheet;
}

long long WorkbookWriter::writeRows(lxw_worksheet* sheet, const ExportTable& table, long long rowsBefore,
                                    long long maxRows, const std::function<void()>& onRow) {
    const std::vector<ExportColumn>& columns = table.columns();
    const std::vector<lxw_col_t> slotStart = firstSlots(columns);
    const CellStyles styles(m_formats);
    // The rows of the sheet, those of parts written before included.
    const long long rows = std::min(rowsBefore + table.rowCount(), maxRows);
    if (rows <= rowsBefore || table.reportCount() == 0)
        return 0;
    const bool parallel = m_parallelRows;
    std::size_t out = 0; // the sheet's entry in m_rowSheets
    std::vector<std::string> letters;
    if (parallel) {
        while (out < m_rowSheets.size() && m_rowSheets[out].number != sheet->index + 1u)
            ++out;
        if (out == m_rowSheets.size())
            return 0; // its file could not be made: m_rowError says so
        lxw_col_t sheetColumns = 0;
        for (const ExportColumn& column : columns)
            sheetColumns = static_cast<lxw_col_t>(sheetColumns + column.slotCount());
        for (lxw_col_t c = 0; c < sheetColumns; ++c)
            letters.push_back(SheetXml::columnLetters(c));
    }

    // Helpers turn the texts of consecutive reports into cells, batch by batch
    // (and, when the rows are made here, the cells into deflated XML once the
    // rows before the batch are counted); this thread writes the batches in
    // their order. At most `slots` batches exist at a time, so that the memory
    // stays that of a few reports.
    const std::size_t reports = table.reportCount();
    const std::size_t helpers = std::min<std::size_t>(
        parallel ? ExportTable::sharingThreads() : ExportTable::helperThreads(), reports - 1);
    const std::size_t perBatch =
        std::clamp<std::size_t>(reports / (std::max<std::size_t>(helpers, 1) * 16), 1, parallel ? 32 : 64);
    const std::size_t batches = (reports + perBatch - 1) / perBatch;
    const std::size_t slots = std::max<std::size_t>(helpers * 2, 1);
    std::vector<Batch> ring(slots);
    std::mutex mutex;
    std::condition_variable readyChanged, slotFreed;
    std::size_t next = 0;     // the batch the next helper takes
    std::size_t consumed = 0; // the batches written
    std::size_t counted = 0;  // the batches whose first row is known
    long long countedRows = rowsBefore;
    bool stop = false;
    std::exception_ptr failure;

    auto fill = [&](std::size_t sequence, Batch& batch) {
        batch.clear();
        const std::size_t first = sequence * perBatch;
        table.forEachRow(first, std::min(reports, first + perBatch),
                         [&](const std::vector<std::string>& cells) {
                             for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c)
                                 prepareCell(m_formats, columns[c], slotStart[c], cells[c], batch,
                                             static_cast<unsigned>(c));
                             batch.rowEnds.push_back(batch.cells.size());
                             return true;
                         });
    };
    // Under the lock: each filled batch in order learns where its rows begin.
    auto count = [&]() {
        while (counted < batches) {
            Batch& batch = ring[counted % slots];
            if (!batch.filled || batch.sequence != counted)
                break;
            batch.firstRow = countedRows;
            countedRows += static_cast<long long>(batch.rowEnds.size());
            ++counted;
        }
    };
    auto help = [&]() {
        std::optional<ChunkDeflater> deflater;
        std::string xml, deflated;
        for (;;) {
            std::size_t sequence = 0;
            {
                std::unique_lock lock(mutex);
                slotFreed.wait(lock, [&] { return stop || next >= batches || next < consumed + slots; });
                if (stop || next >= batches)
                    return;
                sequence = next++;
            }
            Batch& batch = ring[sequence % slots];
            try {
                fill(sequence, batch);
                if (parallel) {
                    {
                        std::unique_lock lock(mutex);
                        batch.sequence = sequence;
                        batch.filled = true;
                        count();
                        readyChanged.notify_all();
                        readyChanged.wait(lock, [&] { return stop || counted > sequence; });
                        if (stop)
                            return;
                    }
                    if (!deflater)
                        deflater.emplace(kRowsDeflateLevel);
                    encodeRows(batch, rows, letters, styles, *deflater, xml, deflated);
                }
            } catch (...) {
                const std::lock_guard lock(mutex);
                failure = std::current_exception();
                stop = true;
                readyChanged.notify_all();
                slotFreed.notify_all();
                return;
            }
            {
                const std::lock_guard lock(mutex);
                batch.sequence = sequence;
                batch.ready = true;
            }
            readyChanged.notify_all();
        }
    };
    // Declared after what they share, so that they are stopped and joined first.
    std::vector<std::jthread> threads;
    struct Stopper {
        std::mutex& mutex;
        bool& stop;
        std::condition_variable& slotFreed;
        std::condition_variable& readyChanged;
        std::vector<std::jthread>& threads;
        ~Stopper() {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            slotFreed.notify_all();
            readyChanged.notify_all();
            threads.clear();
        }
    } stopper{mutex, stop, slotFreed, readyChanged, threads};
    for (std::size_t i = 0; i < helpers; ++i)
        threads.emplace_back(help);

    std::optional<ChunkDeflater> deflater; // this thread's, without helpers
    std::string xml, deflated;
    long long written = rowsBefore;
    std::exception_ptr thrown;
    for (std::size_t sequence = 0; sequence < batches && written < rows; ++sequence) {
        Batch& batch = ring[sequence % slots];
        if (helpers == 0) {
            fill(sequence, batch);
            if (parallel) {
                batch.firstRow = written;
                if (!deflater)
                    deflater.emplace(kRowsDeflateLevel);
                encodeRows(batch, rows, letters, styles, *deflater, xml, deflated);
            }
        } else {
            std::unique_lock lock(mutex);
            readyChanged.wait(lock, [&] { return failure || (batch.ready && batch.sequence == sequence); });
            if (failure) {
                thrown = failure;
                break;
            }
        }
        std::size_t begin = 0;
        for (const std::size_t end : batch.rowEnds) {
            if (written >= rows)
                break;
            ++written;
            if (!parallel)
                writeCells(sheet, static_cast<lxw_row_t>(written), batch, begin, end);
            for (std::size_t i = begin; i < end; ++i)
                if (batch.cells[i].cut)
                    noteCut(table.sheetName(), written, batch.cells[i].column,
                            columns[batch.cells[i].source].heading(batch.cells[i].slot));
            begin = end;
            if (onRow)
                onRow();
        }
        if (parallel && m_rowError.empty()) {
            RowSheet& made = m_rowSheets[out];
            if (writeAll(made.fd, batch.deflated)) {
                made.crc = ChunkDeflater::joinCrc(made.crc, batch.crc, batch.xmlSize);
                made.size += batch.xmlSize;
                made.compressedSize += batch.deflated.size();
            } else {
                m_rowError = "cannot write the rows of " + table.sheetName() + ": " + SystemErrorText(errno);
            }
        }
        if (helpers != 0) {
            {
                const std::lock_guard lock(mutex);
                batch.ready = false;
                batch.filled = false;
                consumed = sequence + 1;
            }
            slotFreed.notify_all();
        }
    }
    if (thrown)
        std::rethrow_exception(thrown);
    return written - rowsBefore;
}

void WorkbookWriter::writeStatistics(const std::vector<StatisticsBlock>& blocks) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, "Statistics");
    if (!sheet)
        return;
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9); // A4
    static const char* kHeadings[] = {"Mean",    "Median",          "75th percentile",   "Minimum",
                                      "Maximum", "Reference level", "Median / reference"};
    double firstWidth = 12;
    for (const StatisticsBlock& block : blocks) {
        firstWidth = std::max(firstWidth, widthOf(block.groupHeading));
        for (const StatisticsGroup& group : block.groups)
            firstWidth = std::max(firstWidth, widthOf(group.name));
    }
    // Narrow enough that a page holds the table and its chart side by side.
    const bool anyReference = std::any_of(blocks.begin(), blocks.end(), [](const StatisticsBlock& block) {
        return std::any_of(block.groups.begin(), block.groups.end(),
                           [](const StatisticsGroup& group) { return group.reference; });
    });
    const double widths[] = {std::min(firstWidth, 40.0), 13, 11, 11, 16, 11, 11, 16, 19}; // the headings fit
    const lxw_col_t tableColumns = anyReference ? 9 : 7;
    for (lxw_col_t c = 0; c < tableColumns; ++c)
        worksheet_set_column(sheet, c, c, widths[c], nullptr);
    // One page wide by a scale of its own: a spreadsheet program that fits a
    // sheet to the page ignores the page breaks that keep each chart whole.
    // A character is taken as 11 pixels, as wide as the broader fonts other
    // programs put in place of the default one; the chart stands beside.
    double pixels = kChartWidth + kChartGap;
    for (lxw_col_t c = 0; c < tableColumns; ++c)
        pixels += widths[c] * 11 + 5;
    const double printable = (841.89 - 2 * 0.7 * 72) / 0.75; // A4 landscape within the default margins
    worksheet_set_print_scale(
        sheet, static_cast<uint16_t>(std::clamp(std::floor(100 * printable / pixels), 10.0, 100.0)));
    m_chartColumn = tableColumns;

    // A group whose median exceeds its reference level stands out.
    lxw_format* over = workbook_add_format(m_workbook);
    format_set_bg_color(over, 0xFFC7CE);
    format_set_font_color(over, 0x9C0006);

    // Every block begins a page, its chart beside its table, so that no
    // page break cuts a chart.
    std::vector<lxw_row_t> breaks;
    lxw_row_t row = 0;
    for (const StatisticsBlock& block : blocks) {
        if (row > 0)
            breaks.push_back(row);
        const bool withReference = std::any_of(block.groups.begin(), block.groups.end(),
                                               [](const StatisticsGroup& group) { return group.reference; });
        const std::string title = block.quantity + (block.unit.empty() ? "" : " (" + block.unit + ")");
        const lxw_row_t top = row;
        worksheet_write_string(sheet, row, 0, title.c_str(), m_heading);
        std::string notes;
        if (block.leftOut > 0)
            notes = std::to_string(block.leftOut) + (block.leftOut == 1 ? " value" : " values") +
                    " left out: no unit that converts to " + (block.unit.empty() ? "one unit" : block.unit);
        if (block.excluded > 0)
            notes += (notes.empty() ? "" : "; ") + std::to_string(block.excluded) +
                     (block.excluded == 1 ? " zero or missing value" : " zero or missing values") +
                     " left out";
        ++row;
        // What was left out, below the title, where no cell cuts it.
        if (!notes.empty())
            worksheet_write_string(sheet, row++, 0, notes.c_str(), nullptr);
        worksheet_write_string(sheet, row, 0, block.groupHeading.c_str(), m_heading);
        worksheet_write_string(sheet, row, 1, block.countHeading.c_str(), m_heading);
        for (int c = 0; c < (withReference ? 7 : 5); ++c)
            worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c + 2), kHeadings[c], m_heading);
        ++row;
        const lxw_row_t firstData = row;
        for (const StatisticsGroup& group : block.groups) {
            const std::vector<double>& values = group.values;
            const double median = DoseStatistics::percentile(values, 0.5);
            worksheet_write_string(sheet, row, 0, std::string(cellText(group.name)).c_str(), nullptr);
            worksheet_write_number(sheet, row, 1, static_cast<double>(values.size()), m_formats.number);
            worksheet_write_number(sheet, row, 2, group.mean(), m_statistic);
            worksheet_write_number(sheet, row, 3, median, m_statistic);
            worksheet_write_number(sheet, row, 4, DoseStatistics::percentile(values, 0.75), m_statistic);
            worksheet_write_number(sheet, row, 5, values.empty() ? 0.0 : values.front(), m_statistic);
            worksheet_write_number(sheet, row, 6, values.empty() ? 0.0 : values.back(), m_statistic);
            if (group.reference) {
                worksheet_write_number(sheet, row, 7, *group.reference, m_statistic);
                if (*group.reference > 0)
                    worksheet_write_number(sheet, row, 8, median / *group.reference, m_statistic);
            }
            ++row;
        }
        const lxw_row_t lastData = row - 1;
        if (withReference && !block.groups.empty()) {
            const std::string rule = "=AND(ISNUMBER($H" + std::to_string(firstData + 1) + "),$D" +
                                     std::to_string(firstData + 1) + ">$H" + std::to_string(firstData + 1) +
                                     ")";
            lxw_conditional_format condition = {};
            condition.type = LXW_CONDITIONAL_TYPE_FORMULA;
            condition.value_string = const_cast<char*>(rule.c_str());
            condition.format = over;
            worksheet_conditional_format_range(sheet, firstData, 0, lastData, 8, &condition);
        }
        lxw_row_t chartRows = 0;
        if (!block.groups.empty())
            chartRows = insertChart(sheet, block, title, top, firstData, lastData, withReference);
        // The next block below this one's table and chart.
        row = std::max<lxw_row_t>(row, top + chartRows) + 2;
    }
    if (!breaks.empty()) {
        breaks.push_back(0);
        worksheet_set_h_pagebreaks(sheet, breaks.data());
    }
}

lxw_row_t WorkbookWriter::insertChart(lxw_worksheet* sheet, const StatisticsBlock& block,
                                      const std::string& title, lxw_row_t top, lxw_row_t firstData,
                                      lxw_row_t lastData, bool withReference) {
    // Horizontal bars: every group's name fits beside its bars, however many.
    lxw_chart* chart = workbook_add_chart(m_workbook, LXW_CHART_BAR);
    const int series = withReference ? 3 : 2;
    for (int c : {3, 4, 7}) {
        if (c == 7 && !withReference)
            continue;
        lxw_chart_series* line = chart_add_series(chart, nullptr, nullptr);
        chart_series_set_categories(line, "Statistics", firstData, 0, lastData, 0);
        chart_series_set_values(line, "Statistics", firstData, static_cast<lxw_col_t>(c), lastData,
                                static_cast<lxw_col_t>(c));
        chart_series_set_name(line, c == 3 ? "Median" : c == 4 ? "75th percentile" : "Reference level");
    }
    chart_title_set_name(chart, title.c_str());
    lxw_chart_font titleFont = {};
    titleFont.size = 11;
    titleFont.bold = LXW_TRUE;
    chart_title_set_name_font(chart, &titleFont);
    // A bar chart's x axis is its horizontal value axis, its y axis the
    // upright category axis: the first group on top, every name shown.
    chart_axis_set_reverse(chart->y_axis);
    chart_axis_set_interval_unit(chart->y_axis, 1);
    lxw_chart_font labels = {};
    labels.size = 8;
    chart_axis_set_num_font(chart->y_axis, &labels);
    chart_axis_set_num_font(chart->x_axis, &labels);
    chart_axis_set_name(chart->x_axis, block.unit.empty() ? block.countHeading.c_str() : block.unit.c_str());
    chart_axis_set_num_format(chart->x_axis, "0.0##");
    chart_legend_set_position(chart, LXW_CHART_LEGEND_BOTTOM);
    // Sized to its groups: a band of bars per group, title, axis and legend around them.
    const std::size_t groups = block.groups.size();
    const double height =
        std::clamp(120.0 + static_cast<double>(groups) * (10.0 * series + 12.0), 240.0, 900.0);
    lxw_chart_options options = {};
    options.x_scale = kChartWidth / 480.0;
    options.x_offset = kChartGap;
    options.y_scale = height / 288.0;
    options.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
    worksheet_insert_chart_opt(sheet, top, m_chartColumn, chart, &options);
    return static_cast<lxw_row_t>(std::ceil(height / 20.0));
}

void WorkbookWriter::setUpPrinting(lxw_worksheet* sheet, bool headingRow) {
    // Landscape, one page wide, the heading row on every page.
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9); // A4
    worksheet_fit_to_pages(sheet, 1, 0);
    if (headingRow)
        worksheet_repeat_rows(sheet, 0, 0);
}

void WorkbookWriter::noteCut(const std::string& sheet, long long row, unsigned column,
                             const std::string& heading) {
    if (++m_cutCount <= kCutCellsNamed)
        m_cutCells.push_back(sheet + "!" + columnName(static_cast<lxw_col_t>(column)) +
                             std::to_string(row + 1) + " (" + heading + ")");
}

void WorkbookWriter::writeCriteria(std::vector<CriteriaEntry> entries) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, "Criteria");
    if (!sheet)
        return;
    setUpPrinting(sheet, false);
    // A cut text must not pass for the whole one.
    for (const std::string& cell : m_cutCells)
        entries.push_back({"Text cut at 32767 characters", cell, ExportColumn::Type::Text, false});
    if (m_cutCount > m_cutCells.size())
        entries.push_back({"Text cut at 32767 characters",
                           "and " + std::to_string(m_cutCount - m_cutCells.size()) + " more cells",
                           ExportColumn::Type::Text, false});
    double labelWidth = 12, valueWidth = 12;
    for (const CriteriaEntry& entry : entries) {
        labelWidth = std::max(labelWidth, widthOf(entry.label));
        valueWidth =
            std::max(valueWidth, entry.type == ExportColumn::Type::Text ? widthOf(entry.value) : 21.0);
    }
    worksheet_set_column(sheet, 0, 0, labelWidth, nullptr);
    worksheet_set_column(sheet, 1, 1, valueWidth, nullptr);
    lxw_row_t row = 0;
    for (const CriteriaEntry& entry : entries) {
        worksheet_write_string(sheet, row, 0, entry.label.c_str(), entry.heading ? m_heading : nullptr);
        ExportColumn column(entry.label, entry.type);
        column.observe(entry.value);
        writeCell(sheet, static_cast<int>(row), 1, column, entry.value);
        ++row;
    }
}

bool WorkbookWriter::close(std::string* error) {
    if (!m_workbook) {
        if (error)
            *error = "the workbook could not be created";
        return false;
    }
    const lxw_error result = workbook_close(m_workbook);
    m_workbook = nullptr;
    if (result != LXW_NO_ERROR) {
        if (error)
            *error = lxw_strerror(result);
        return false;
    }
    if (!m_rowError.empty()) {
        if (error)
            *error = m_rowError;
        return false;
    }
    return !m_parallelRows || assemble(error);
}

bool WorkbookWriter::assemble(std::string* error) {
    ZipReader library;
    if (!library.open(m_libraryFile->path(), error))
        return false;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = "cannot write " + m_path + ": " + SystemErrorText(errno);
        return false;
    }
    ZipWriter package(fd);
    ChunkDeflater deflater(kRowsDeflateLevel);
    std::string reason;
    bool ok = true;
    std::size_t placed = 0;
    for (const ZipReader::Entry& entry : library.entries()) {
        ZipWriter::EntryInfo info{entry.name, entry.method,         entry.time, entry.date,
                                  entry.crc,  entry.compressedSize, entry.size};
        const RowSheet* rows = nullptr;
        for (const RowSheet& sheet : m_rowSheets)
            if (entry.name == "xl/worksheets/sheet" + std::to_string(sheet.number) + ".xml")
                rows = &sheet;
        if (!rows) {
            ok = package.begin(info) &&
                 package.copy(library.descriptor(), entry.dataOffset, entry.compressedSize) && package.end();
        } else {
            // The library's sheet holds the heading row: the data rows go after it.
            std::string xml;
            if (!library.read(entry, xml, &reason)) {
                ok = false;
                break;
            }
            std::size_t split = xml.find("</sheetData>");
            if (split == std::string::npos && (split = xml.find("<sheetData/>")) != std::string::npos)
                xml.replace(split, 12, "<sheetData></sheetData>"), split += 11;
            if (split == std::string::npos) {
                reason = entry.name + " has no sheet data";
                ok = false;
                break;
            }
            const std::string_view head = std::string_view(xml).substr(0, split);
            const std::string_view tail = std::string_view(xml).substr(split);
            std::string headDeflated, tailDeflated;
            deflater.deflate(head, false, headDeflated);
            deflater.deflate(tail, true, tailDeflated);
            info.method = 8;
            info.size = head.size() + rows->size + tail.size();
            info.compressedSize = headDeflated.size() + rows->compressedSize + tailDeflated.size();
            info.crc = ChunkDeflater::joinCrc(
                ChunkDeflater::joinCrc(ChunkDeflater::crc(head), rows->crc, rows->size),
                ChunkDeflater::crc(tail), tail.size());
            ok = package.begin(info) && package.write(headDeflated) &&
                 package.copy(rows->fd, 0, rows->compressedSize) && package.write(tailDeflated) &&
                 package.end();
            ++placed;
        }
        if (!ok)
            break;
    }
    if (ok && placed != m_rowSheets.size()) {
        reason = "a sheet of rows is missing from the workbook";
        ok = false;
    }
    if (ok)
        ok = package.finish();
    if (::close(fd) != 0)
        ok = false;
    if (!ok && error)
        *error = reason.empty() ? "cannot write " + m_path + ": " + SystemErrorText(errno) : reason;
    return ok;
}
