#include "export/WorkbookWriter.h"

#include "export/CellValue.h"
#include "export/DoseStatistics.h"
#include "export/ExportTable.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {

// The longest text a cell may hold, in characters; cut at a UTF-8 boundary.
constexpr std::size_t kMaxCellText = 32767;

std::string_view cellText(std::string_view text) {
    if (text.size() <= kMaxCellText)
        return text;
    std::size_t end = kMaxCellText;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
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
    lxw_col_t column = 0;
    bool isNumber = false;
};

// The rows of a few consecutive reports, ready to write.
struct Batch {
    std::vector<PreparedCell> cells;
    std::vector<std::size_t> rowEnds; // cells.size() after each row
    std::string texts;
    std::size_t sequence = 0;
    bool ready = false;

    void clear() {
        cells.clear();
        rowEnds.clear();
        texts.clear();
    }
};

// Empty cells are left out. [in] first: the sheet column of the column's first slot.
void prepareCell(const WorkbookFormats& formats, const ExportColumn& format, lxw_col_t first,
                 std::string_view text, Batch& batch) {
    if (text.empty())
        return;
    PreparedCell cell;
    cell.column = first;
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
        batch.texts.append(cellText(text));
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

} // namespace

WorkbookWriter::WorkbookWriter(const std::string& path, bool constantMemory) {
    lxw_workbook_options options = {};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    options.use_zip64 = LXW_TRUE;
    m_workbook = workbook_new_opt(path.c_str(), &options);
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
}

void WorkbookWriter::writeCell(lxw_worksheet* sheet, int row, int column, const ExportColumn& format,
                               const std::string& text) {
    Batch batch;
    prepareCell(m_formats, format, static_cast<lxw_col_t>(column), text, batch);
    writeCells(sheet, static_cast<lxw_row_t>(row), batch, 0, batch.cells.size());
}

long long WorkbookWriter::writeTable(const ExportTable& table, long long maxRows,
                                     const std::function<void()>& onRow) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, table.sheetName().c_str());
    if (!sheet)
        return 0;
    const std::vector<ExportColumn>& columns = table.columns();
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
    const long long rows = std::min(table.rowCount(), maxRows);
    if (sheetColumns > 0)
        worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(std::max(rows, 1LL)),
                             static_cast<lxw_col_t>(sheetColumns - 1));
    if (rows == 0)
        return 0;

    // Helpers turn the texts of consecutive reports into cells, batch by batch;
    // this thread writes the batches in their order. At most `slots` batches
    // exist at a time, so that the memory stays that of a few reports.
    const std::size_t reports = table.reportCount();
    const std::size_t helpers = std::min<std::size_t>(ExportTable::helperThreads(), reports - 1);
    const std::size_t perBatch =
        std::clamp<std::size_t>(reports / (std::max<std::size_t>(helpers, 1) * 16), 1, 64);
    const std::size_t batches = (reports + perBatch - 1) / perBatch;
    const std::size_t slots = std::max<std::size_t>(helpers * 2, 1);
    std::vector<Batch> ring(slots);
    std::mutex mutex;
    std::condition_variable readyChanged, slotFreed;
    std::size_t next = 0;     // the batch the next helper takes
    std::size_t consumed = 0; // the batches written
    bool stop = false;
    std::exception_ptr failure;

    auto fill = [&](std::size_t sequence, Batch& batch) {
        batch.clear();
        const std::size_t first = sequence * perBatch;
        table.forEachRow(
            first, std::min(reports, first + perBatch), [&](const std::vector<std::string>& cells) {
                for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c)
                    prepareCell(m_formats, columns[c], slotStart[c], cells[c], batch);
                batch.rowEnds.push_back(batch.cells.size());
                return true;
            });
    };
    auto help = [&]() {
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
        std::vector<std::jthread>& threads;
        ~Stopper() {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            slotFreed.notify_all();
            threads.clear();
        }
    } stopper{mutex, stop, slotFreed, threads};
    for (std::size_t i = 0; i < helpers; ++i)
        threads.emplace_back(help);

    long long written = 0;
    std::exception_ptr thrown;
    for (std::size_t sequence = 0; sequence < batches && written < rows; ++sequence) {
        Batch& batch = ring[sequence % slots];
        if (helpers == 0) {
            fill(sequence, batch);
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
            writeCells(sheet, static_cast<lxw_row_t>(written), batch, begin, end);
            begin = end;
            if (onRow)
                onRow();
        }
        if (helpers != 0) {
            {
                const std::lock_guard lock(mutex);
                batch.ready = false;
                consumed = sequence + 1;
            }
            slotFreed.notify_all();
        }
    }
    if (thrown)
        std::rethrow_exception(thrown);
    return written;
}

void WorkbookWriter::writeStatistics(const std::vector<StatisticsBlock>& blocks) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, "Statistics");
    if (!sheet)
        return;
    static const char* kHeadings[] = {"Events", "Mean", "Median", "75th percentile", "Minimum", "Maximum"};
    double firstWidth = 12;
    for (const StatisticsBlock& block : blocks) {
        firstWidth = std::max(firstWidth, widthOf(block.groupHeading));
        for (const StatisticsGroup& group : block.groups)
            firstWidth = std::max(firstWidth, widthOf(group.name));
    }
    worksheet_set_column(sheet, 0, 0, firstWidth, nullptr);
    worksheet_set_column(sheet, 1, 6, 15, nullptr);

    lxw_row_t row = 0;
    for (const StatisticsBlock& block : blocks) {
        const std::string title = block.quantity + (block.unit.empty() ? "" : " (" + block.unit + ")");
        const lxw_row_t top = row;
        worksheet_write_string(sheet, row, 0, title.c_str(), m_heading);
        if (block.leftOut > 0)
            worksheet_write_string(
                sheet, row, 1,
                (std::to_string(block.leftOut) + (block.leftOut == 1 ? " value" : " values") +
                 " left out: no unit that converts to " + (block.unit.empty() ? "one unit" : block.unit))
                    .c_str(),
                nullptr);
        ++row;
        worksheet_write_string(sheet, row, 0, block.groupHeading.c_str(), m_heading);
        for (int c = 0; c < 6; ++c)
            worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c + 1), kHeadings[c], m_heading);
        ++row;
        const lxw_row_t firstData = row;
        for (const StatisticsGroup& group : block.groups) {
            const std::vector<double>& values = group.values;
            worksheet_write_string(sheet, row, 0, std::string(cellText(group.name)).c_str(), nullptr);
            worksheet_write_number(sheet, row, 1, static_cast<double>(values.size()), m_formats.number);
            worksheet_write_number(sheet, row, 2, group.mean(), m_statistic);
            worksheet_write_number(sheet, row, 3, DoseStatistics::percentile(values, 0.5), m_statistic);
            worksheet_write_number(sheet, row, 4, DoseStatistics::percentile(values, 0.75), m_statistic);
            worksheet_write_number(sheet, row, 5, values.empty() ? 0.0 : values.front(), m_statistic);
            worksheet_write_number(sheet, row, 6, values.empty() ? 0.0 : values.back(), m_statistic);
            ++row;
        }
        if (!block.groups.empty()) {
            lxw_chart* chart = workbook_add_chart(m_workbook, LXW_CHART_COLUMN);
            const lxw_row_t lastData = row - 1;
            for (int c : {3, 4}) {
                lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
                chart_series_set_categories(series, "Statistics", firstData, 0, lastData, 0);
                chart_series_set_values(series, "Statistics", firstData, static_cast<lxw_col_t>(c), lastData,
                                        static_cast<lxw_col_t>(c));
                chart_series_set_name(series, kHeadings[c - 1]);
            }
            chart_title_set_name(chart, (title + ": median and 75th percentile").c_str());
            chart_axis_set_name(chart->y_axis,
                                block.unit.empty() ? block.quantity.c_str() : block.unit.c_str());
            worksheet_insert_chart(sheet, top, 8, chart);
        }
        // The next block below this one's chart (about 15 rows high) and its table.
        row = std::max<lxw_row_t>(row + 2, top + 17);
    }
}

void WorkbookWriter::writeCriteria(const std::vector<CriteriaEntry>& entries) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, "Criteria");
    if (!sheet)
        return;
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
    return true;
}
