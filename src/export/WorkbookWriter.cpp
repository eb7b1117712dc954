#include "export/WorkbookWriter.h"

#include "export/CellValue.h"
#include "export/DoseStatistics.h"
#include "export/ExportTable.h"

#include <xlsxwriter.h>

#include <algorithm>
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
    std::string name;
    for (unsigned n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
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
    bool cut = false; // the text was longer than a cell holds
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
        batch.texts.append(cellText(text, &cell.cut));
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
    setUpPrinting(sheet, true);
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
            for (std::size_t i = begin; i < end; ++i)
                if (batch.cells[i].cut)
                    noteCut(table.sheetName(), written, batch.cells[i].column,
                            columns[batch.cells[i].column].heading());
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
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9); // A4
    static const char* kHeadings[] = {"Mean", "Median", "75th percentile", "Minimum", "Maximum",
                                      "Reference level", "Median / reference"};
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
    worksheet_set_print_scale(sheet,
                              static_cast<uint16_t>(std::clamp(std::floor(100 * printable / pixels), 10.0, 100.0)));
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
                     (block.excluded == 1 ? " zero or missing value" : " zero or missing values") + " left out";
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
                                     std::to_string(firstData + 1) + ">$H" + std::to_string(firstData + 1) + ")";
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

lxw_row_t WorkbookWriter::insertChart(lxw_worksheet* sheet, const StatisticsBlock& block, const std::string& title,
                                      lxw_row_t top, lxw_row_t firstData, lxw_row_t lastData, bool withReference) {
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
    const double height = std::clamp(120.0 + static_cast<double>(groups) * (10.0 * series + 12.0), 240.0, 900.0);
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
    return true;
}
