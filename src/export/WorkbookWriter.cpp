#include "export/WorkbookWriter.h"

#include "export/CellValue.h"
#include "export/DoseStatistics.h"
#include "export/ExportTable.h"

#include <xlsxwriter.h>

#include <algorithm>

namespace {

// The longest text a cell may hold, in characters; cut at a UTF-8 boundary.
constexpr std::size_t kMaxCellText = 32767;

std::string cellText(const std::string& text) {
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
    m_date = workbook_add_format(m_workbook);
    format_set_num_format(m_date, "yyyy-mm-dd");
    m_time = workbook_add_format(m_workbook);
    format_set_num_format(m_time, "hh:mm:ss");
    m_dateTime = workbook_add_format(m_workbook);
    format_set_num_format(m_dateTime, "yyyy-mm-dd hh:mm:ss");
}

WorkbookWriter::~WorkbookWriter() {
    if (m_workbook)
        workbook_close(m_workbook);
}

void WorkbookWriter::writeCell(lxw_worksheet* sheet, int row, int column, const ExportColumn& format,
                               const std::string& text) {
    if (text.empty())
        return;
    if (format.numeric()) {
        if (const auto measure = CellValue::parseMeasure(text)) {
            worksheet_write_number(sheet, row, column, measure->number, nullptr);
            return;
        }
    }
    std::optional<CalendarTime> time;
    lxw_format* shown = nullptr;
    switch (format.type()) {
    case ExportColumn::Type::Date:
        time = CellValue::parseDate(text);
        shown = m_date;
        break;
    case ExportColumn::Type::Time:
        time = CellValue::parseTime(text);
        shown = m_time;
        break;
    case ExportColumn::Type::DateTime:
        time = CellValue::parseDateTime(text);
        shown = m_dateTime;
        break;
    default:
        break;
    }
    if (time)
        worksheet_write_number(sheet, row, column, CellValue::excelSerial(*time), shown);
    else
        worksheet_write_string(sheet, row, column, cellText(text).c_str(), nullptr);
}

long long WorkbookWriter::writeTable(const ExportTable& table, long long maxRows,
                                     const std::function<void()>& onRow) {
    lxw_worksheet* sheet = workbook_add_worksheet(m_workbook, table.sheetName().c_str());
    if (!sheet)
        return 0;
    const std::vector<ExportColumn>& columns = table.columns();
    // Constant-memory mode writes a row once the next begins: widths, panes and the
    // heading come first.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), columns[c].width(),
                             nullptr);
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), columns[c].heading().c_str(), m_heading);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    const long long rows = std::min(table.rowCount(), maxRows);
    if (!columns.empty())
        worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(std::max(rows, 1LL)),
                             static_cast<lxw_col_t>(columns.size() - 1));
    long long written = 0;
    table.forEachRow([&](const std::vector<std::string>& cells) {
        if (written >= rows)
            return false;
        ++written;
        for (std::size_t c = 0; c < cells.size() && c < columns.size(); ++c)
            writeCell(sheet, static_cast<int>(written), static_cast<int>(c), columns[c], cells[c]);
        if (onRow)
            onRow();
        return true;
    });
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
        const std::string title = block.quantity + (block.unit.empty() ? "" : " (" + block.unit + ")") +
                                  (block.mixedUnits ? " (mixed units)" : "");
        const lxw_row_t top = row;
        worksheet_write_string(sheet, row++, 0, title.c_str(), m_heading);
        worksheet_write_string(sheet, row, 0, block.groupHeading.c_str(), m_heading);
        for (int c = 0; c < 6; ++c)
            worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c + 1), kHeadings[c], m_heading);
        ++row;
        const lxw_row_t firstData = row;
        for (const StatisticsGroup& group : block.groups) {
            const std::vector<double>& values = group.values;
            worksheet_write_string(sheet, row, 0, cellText(group.name).c_str(), nullptr);
            worksheet_write_number(sheet, row, 1, static_cast<double>(values.size()), nullptr);
            worksheet_write_number(sheet, row, 2, group.mean(), nullptr);
            worksheet_write_number(sheet, row, 3, DoseStatistics::percentile(values, 0.5), nullptr);
            worksheet_write_number(sheet, row, 4, DoseStatistics::percentile(values, 0.75), nullptr);
            worksheet_write_number(sheet, row, 5, values.empty() ? 0.0 : values.front(), nullptr);
            worksheet_write_number(sheet, row, 6, values.empty() ? 0.0 : values.back(), nullptr);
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
