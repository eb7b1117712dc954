/*
 * Builds the Summary, Details and Accumulated sheets as ExportTable objects whose rows are made by
 * generators. The constructor picks the reports and columns once, and the three sheet methods then
 * pass a column list and a generator to ExportTable. A generator turns a range of report indexes
 * into rows: it looks values up by dictionary entry, converts them to UTF-8 through ReportTexts
 * and hands the cells to the sink, stopping when the sink returns false. The generators hold a
 * pointer to the DoseTables object, so it must outlive the tables and stay in place. The cells of
 * a row must come in the order of the columns.
 */
#include "export/DoseTables.h"

#include "dose/DicomTags.h"
#include "dose/DoseDictionary.h"
#include "dose/RepeatedValues.h"
#include "export/ReportTexts.h"
#include "model/CtDoseReport.h"
#include "model/DoseReport.h"
#include "model/EventDoseReport.h"
#include "model/ProjectionDoseReport.h"
#include "model/ReportFilter.h"
#include "model/Workspace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// A linear search by exact name, so a change of spelling or case in the dictionary makes it return
// nullptr. Of several entries with one name, the first in dictionary order wins.
const DoseAttribute* entryNamed(SrType type, const char* name) {
    for (const DoseAttribute& attribute : DictionaryOf(type))
        if (std::strcmp(attribute.name, name) == 0)
            return &attribute;
    return nullptr;
}

const DoseAttribute* entryWithKey(SrType type, AttributeKey key) {
    for (const DoseAttribute& attribute : DictionaryOf(type))
        if (attribute.GetKey() == key)
            return &attribute;
    return nullptr;
}

// A null attribute, an absent key and an empty stored value all come back as an empty view, so a
// failed entry lookup can be passed straight in. The view refers to the text held by the map and
// is valid no longer than that text.
std::string_view find(const ValueMap& map, const DoseAttribute* attribute) {
    if (!attribute)
        return {};
    const char* value = map.Find(attribute->GetKey());
    return value ? std::string_view(value) : std::string_view();
}

// Static because callers keep a reference to the map after the return.
const ValueMap& emptyMap() {
    static const ValueMap empty;
    return empty;
}

const ValueMap& accumulatedOf(const DoseReport& report) {
    const auto* ct = dynamic_cast<const CtDoseReport*>(&report);
    return ct ? ct->AccumulatedValues() : emptyMap();
}

// A report kind without events gives an empty list rather than an error, so callers can loop over
// the result without asking for the kind. The list is static since it is returned by reference.
const std::vector<DoseRow>& rowsOf(const DoseReport& report) {
    static const std::vector<DoseRow> none;
    const auto* events = dynamic_cast<const EventDoseReport*>(&report);
    return events ? events->Rows() : none;
}

// A value of the report's own level (header, observer, CT accumulated).
std::string_view reportValue(const DoseReport& report, const DoseAttribute& attribute) {
    switch (attribute.kind) {
    case AttributeKind::Dataset:
    case AttributeKind::Document:
        return find(report.HeaderValues(), &attribute);
    case AttributeKind::Observer:
        return find(report.ObserverValues(), &attribute);
    case AttributeKind::Accumulated:
        // A report that lost events to a later one would count them twice.
        return report.RowsRemovedAsRepeats() ? std::string_view() : find(accumulatedOf(report), &attribute);
    // Values of an event or of its parts have no single value for the report; the sheets read them
    // from the rows.
    default:
        return {};
    }
}

// The total of a report that lost events to de-duplication: the sum of the
// events it still holds, so that a study's events count once. Empty when a
// value is missing or the units differ.
std::string sumOfEvents(const std::vector<DoseRow>& rows, const DoseAttribute* eventValue) {
    // converted counts the rows whose value could be put in the default dose length unit. Events
    // of 100, 200.5 and 50 in that unit give converted = 3 and the text "350.5" with the unit's
    // symbol. If one of the three cannot be converted, converted is 2 of 3 and the result is
    // empty, since the sum would mix scales.
    const DoseUnit& unit = UnitTable::Default(UnitDimension::DoseLength);
    double sum = 0;
    int converted = 0;
    for (const DoseRow& row : rows) {
        const auto measured = UnitTable::Parse(find(row.values, eventValue));
        if (!measured)
            return {};
        if (const auto number = UnitTable::Convert(*measured, unit)) {
            sum += *number;
            ++converted;
        } else {
            sum += measured->value;
        }
    }
    // Values of one kind only: all in known units, or all without one.
    if (rows.empty() || (converted != 0 && converted != static_cast<int>(rows.size())))
        return {};
    // Ten significant digits hide the binary rounding of decimal sums: 0.1 + 0.2 is written as
    // "0.3".
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", sum);
    return converted == 0 ? std::string(text) : std::string(text) + " " + unit.symbol;
}

// Accumulated entries are not included, because displayedOf() treats them differently by sheet and
// by type.
bool isReportLevel(const DoseAttribute& attribute) {
    return attribute.kind == AttributeKind::Dataset || attribute.kind == AttributeKind::Document ||
           attribute.kind == AttributeKind::Observer;
}

// The largest of a column's values in one of its lines, compared in one unit;
// a value without a known unit only when none has one.
std::string_view largestOf(const std::vector<DoseRow>& rows, const DoseAttribute* attribute,
                           UnitDimension dimension) {
    // Values are compared after conversion but returned as stored: 0.02 Gy beats 15 mGy and comes
    // back as "0.02 Gy", which the column converts later. Of equal values the first stays, as the
    // comparison is strict. Texts that do not parse are passed over, and the result is empty when
    // none does.
    const DoseUnit& unit = UnitTable::Default(dimension);
    std::string_view largest, largestBare;
    double largestNumber = 0, largestBareNumber = 0;
    for (const DoseRow& row : rows) {
        const std::string_view value = find(row.values, attribute);
        const auto measured = UnitTable::Parse(value);
        if (!measured)
            continue;
        if (const auto number = UnitTable::Convert(*measured, unit)) {
            if (largest.empty() || *number > largestNumber) {
                largest = value;
                largestNumber = *number;
            }
        } else if (largestBare.empty() || measured->value > largestBareNumber) {
            largestBare = value;
            largestBareNumber = measured->value;
        }
    }
    return largest.empty() ? largestBare : largest;
}

} // namespace

DoseTables::DoseTables(const Workspace& workspace, SrType type, const AttributeList& displayed,
                       const UnitChoice& units, const std::vector<std::string>& testPatients)
    : m_type(type), m_units(&units) {
    for (const auto& session : workspace.sessions())
        for (const auto& report : session->reports()) {
            const std::string id = report->GetPatientId();
            // One matching pattern is enough to leave a report out. m_reports then has no gaps,
            // and its indexes serve both as the ranges of the generators and, with m_firstNumber
            // added, as report numbers: when the second of three reports is left out, the third is
            // numbered 2.
            if (std::any_of(testPatients.begin(), testPatients.end(), [&](const std::string& pattern) {
                    return MatchPattern(id.c_str(), pattern.c_str());
                })) {
                ++m_testPatientReports;
                continue;
            }
            m_reports.push_back(report.get());
        }
    // Only entries of the type's own dictionary: a configuration may name a column of another.
    const std::span<const DoseAttribute> dictionary = DictionaryOf(type);
    // Membership is tested by address: an entry belongs to the type when it lies inside the
    // dictionary's own array. A copy of an entry would be dropped even with equal contents. The
    // configured order is kept.
    for (const DoseAttribute* attribute : displayed.Entries())
        if (attribute && attribute >= dictionary.data() && attribute < dictionary.data() + dictionary.size())
            m_displayed.push_back(attribute);
}

ExportColumn::Type DoseTables::columnTypeOf(const DoseAttribute& attribute) {
    using Type = ExportColumn::Type;
    // The kind decides first, then the key or the exact name. What no rule catches becomes a
    // Measure. That is a mild default: without an expected dimension, such a column still turns
    // into a text column when none of its values is a number.
    switch (attribute.kind) {
    case AttributeKind::Dataset: {
        const AttributeKey key = attribute.GetKey();
        // Study, Series and Patient's Birth Date (DA); Study and Series Time (TM).
        if (key == tags::StudyDate || key == tags::SeriesDate || key == tags::PatientBirthDate)
            return Type::Date;
        if (key == tags::StudyTime || key == tags::SeriesTime)
            return Type::Time;
        return Type::Text;
    }
    case AttributeKind::Document:
        // The two DT items of the CT template's document level.
        return std::strcmp(attribute.name, "Start of X-ray Irradiation") == 0 ||
                       std::strcmp(attribute.name, "End of X-ray Irradiation") == 0
                   ? Type::DateTime
                   : Type::Text;
    case AttributeKind::Observer:
        return Type::Text;
    default:
        break;
    }
    if (std::strcmp(attribute.name, "DateTime Started") == 0)
        return Type::DateTime;
    // Texts that may look like numbers but are names or identifiers.
    for (const char* name : {"Acquisition Protocol", "Irradiation Event UID",
                             "Identification Number of the X-ray Source", "Comment", "Target Region"})
        if (std::strcmp(attribute.name, name) == 0)
            return Type::Text;
    return Type::Measure;
}

ExportColumn DoseTables::columnOf(const DoseAttribute& attribute) const {
    const ExportColumn::Type type = columnTypeOf(attribute);
    // None does not settle that a measure has no unit: ExportColumn then takes the dimension of
    // the first value it observes with a known unit.
    const UnitDimension expected =
        type == ExportColumn::Type::Measure
            ? UnitTable::ExpectedDimension(attribute.codeValue, attribute.codingScheme)
            : UnitDimension::None;
    ExportColumn column(attribute.GetLabel(), type, expected, m_units);
    // The exposure of several pulses is their sum; other per-pulse values
    // (kV, mA, pulse width) have no sum and stay as stored.
    if (IsPerPulseAttribute(attribute) && expected == UnitDimension::Charge)
        column.sumRepeatedValues();
    return column;
}

std::vector<ExportColumn> DoseTables::columnsFor(const char* first, const char* second,
                                                 const std::vector<const DoseAttribute*>& displayed) const {
    // details() and accumulated() fill these two number columns as the first two cells of a row,
    // so displayed entry i stands in cell i + 2.
    std::vector<ExportColumn> columns{{first, ExportColumn::Type::Count},
                                      {second, ExportColumn::Type::Count}};
    for (const DoseAttribute* attribute : displayed)
        columns.push_back(columnOf(*attribute));
    return columns;
}

std::vector<const DoseAttribute*> DoseTables::displayedOf(bool accumulatedSheet) const {
    // CT accumulated values are one per report and stand beside its events; projection and
    // mammography records are many and have their own sheet.
    const bool ct = m_type == SrType::Ct;
    std::vector<const DoseAttribute*> chosen;
    for (const DoseAttribute* attribute : m_displayed) {
        const bool accumulated = attribute->kind == AttributeKind::Accumulated;
        // The accumulated sheet takes report-level and accumulated entries and no event values.
        // The details sheet takes everything for CT, and everything but the accumulated entries
        // for the other types.
        if (accumulatedSheet ? (isReportLevel(*attribute) || accumulated) : (ct || !accumulated))
            chosen.push_back(attribute);
    }
    return chosen;
}

ExportTable DoseTables::summary() const {
    const SrType ct = SrType::Ct;
    // The entries come from the CT dictionary whatever m_type is, and the configured columns play
    // no part in this sheet. The pointers are dereferenced below as they are, so each key and name
    // used here must exist in that dictionary; an entry renamed there has to be renamed here too.
    const std::vector<const DoseAttribute*> header = {entryWithKey(ct, tags::PatientID),
                                                      entryWithKey(ct, tags::PatientSex),
                                                      entryWithKey(ct, tags::PatientAge),
                                                      entryWithKey(ct, tags::PatientBirthDate),
                                                      entryWithKey(ct, tags::StudyDate),
                                                      entryWithKey(ct, tags::StudyTime),
                                                      entryWithKey(ct, tags::StudyDescription),
                                                      entryWithKey(ct, tags::PerformingPhysicianName),
                                                      entryNamed(ct, "Device Observer Model Name"),
                                                      entryNamed(ct, "Device Observer Serial Number"),
                                                      entryNamed(ct, "Device Observer Name")};
    const DoseAttribute* dlpTotal = entryNamed(ct, "CT Dose Length Product Total");
    const DoseAttribute* dlp = entryNamed(ct, "DLP");
    const DoseAttribute* ctdi = entryNamed(ct, "Mean CTDIvol");
    const DoseAttribute* protocol = entryNamed(ct, "Acquisition Protocol");

    // Fifteen columns: the eleven header entries, then event count, DLP total, largest CTDIvol and
    // protocols. The generator pushes its cells in this same order, so a column added here needs
    // its cell at the same position there.
    std::vector<ExportColumn> columns;
    columns.reserve(header.size());
    for (const DoseAttribute* attribute : header)
        columns.push_back(columnOf(*attribute));
    columns.emplace_back("Number of Irradiation Events", ExportColumn::Type::Count);
    columns.push_back(columnOf(*dlpTotal));
    columns.emplace_back("Largest Mean CTDIvol", ExportColumn::Type::Measure, UnitDimension::Dose, m_units);
    columns.emplace_back("Acquisition Protocols", ExportColumn::Type::Text);

    // The entry pointers are captured by value because the generator may run after summary() has
    // returned. The range is half open, [first, last), and nothing is kept between calls, so the
    // rows can be made in separate ranges.
    auto generator = [this, header, dlpTotal, dlp, ctdi, protocol](std::size_t first, std::size_t last,
                                                                   const ExportTable::RowSink& sink) {
        std::vector<std::string> cells;
        for (std::size_t index = first; index < last; ++index) {
            const DoseReport* report = m_reports[index];
            const ReportTexts texts(*report);
            cells.clear();
            for (const DoseAttribute* attribute : header)
                cells.push_back(texts.utf8(reportValue(*report, *attribute)));
            const std::vector<DoseRow>& rows = rowsOf(*report);
            cells.push_back(std::to_string(rows.size()));
            // In a report that lost events, the stored total covers more than the rows still held,
            // so the sum over those rows takes its place. The cell is empty when sumOfEvents()
            // cannot add them up.
            cells.push_back(report->RowsRemovedAsRepeats() ? texts.utf8(sumOfEvents(rows, dlp))
                                                           : texts.utf8(reportValue(*report, *dlpTotal)));
            const std::string_view largest = largestOf(rows, ctdi, UnitDimension::Dose);
            std::vector<std::string> protocols;
            for (const DoseRow& row : rows) {
                const std::string name = texts.utf8(find(row.values, protocol));
                // Names are kept in the order of their first use, without repeats: events of Head,
                // Chest and Head give "Head; Chest".
                if (!name.empty() && std::find(protocols.begin(), protocols.end(), name) == protocols.end())
                    protocols.push_back(name);
            }
            cells.push_back(texts.utf8(largest));
            std::string joined;
            for (const std::string& name : protocols)
                joined += (joined.empty() ? "" : "; ") + name;
            cells.push_back(std::move(joined));
            if (!sink(cells))
                return false;
        }
        return true;
    };
    return ExportTable("Summary", std::move(columns), m_reports.size(), generator);
}

ExportTable DoseTables::details() const {
    const std::vector<const DoseAttribute*> displayed = displayedOf(false);
    auto generator = [this, displayed](std::size_t first, std::size_t last,
                                       const ExportTable::RowSink& sink) {
        std::vector<std::string> cells;
        for (std::size_t index = first; index < last; ++index) {
            const DoseReport* report = m_reports[index];
            // m_firstNumber is read when the rows are made, not when the table is, so a later call
            // of numberReportsFrom() still changes the numbers of rows not yet made.
            const std::string reportNumber = std::to_string(index + m_firstNumber);
            const ReportTexts texts(*report);
            // The report's own values once, for every line of it.
            std::vector<std::string> own(displayed.size());
            for (std::size_t i = 0; i < displayed.size(); ++i)
                if (!(displayed[i]->kind == AttributeKind::Event ||
                      displayed[i]->kind == AttributeKind::EventPart))
                    own[i] = texts.utf8(reportValue(*report, *displayed[i]));
            const std::vector<DoseRow>& rows = rowsOf(*report);
            // At least one pass, so that a report without events still gives a line; row is then
            // null and the event number stays empty. An event with three parts gives three lines
            // that all carry its number, and one without parts gives a single line with empty part
            // cells.
            const std::size_t eventCount = std::max<std::size_t>(rows.size(), 1);
            for (std::size_t event = 0; event < eventCount; ++event) {
                const DoseRow* row = event < rows.size() ? &rows[event] : nullptr;
                const std::size_t lines = row ? std::max<std::size_t>(row->parts.size(), 1) : 1;
                for (std::size_t line = 0; line < lines; ++line) {
                    // Assigned in place: the texts of the line before lend their buffers.
                    cells.resize(displayed.size() + 2);
                    cells[0] = reportNumber;
                    if (row)
                        cells[1] = std::to_string(event + 1);
                    else
                        cells[1].clear();
                    // Every branch assigns the cell, if only an empty text, because resize()
                    // leaves the texts of the line before in place.
                    for (std::size_t i = 0; i < displayed.size(); ++i) {
                        const DoseAttribute& attribute = *displayed[i];
                        std::string& cell = cells[i + 2];
                        // Event values stand on the event's first line alone, so adding up the
                        // column counts an event once however many parts it has.
                        if (attribute.kind == AttributeKind::Event)
                            cell =
                                row && line == 0 ? texts.utf8(find(row->values, &attribute)) : std::string();
                        else if (attribute.kind == AttributeKind::EventPart)
                            cell = row && line < row->parts.size()
                                       ? texts.utf8(find(row->parts[line], &attribute))
                                       : std::string();
                        else
                            cell = own[i];
                    }
                    if (!sink(cells))
                        return false;
                }
            }
        }
        return true;
    };
    // The size is the number of reports, which is what the generator's ranges count; the number of
    // lines is usually larger.
    return ExportTable("Details", columnsFor("Report", "Event", displayed), m_reports.size(), generator);
}

ExportTable DoseTables::accumulated() const {
    const std::vector<const DoseAttribute*> displayed = displayedOf(true);
    auto generator = [this, displayed](std::size_t first, std::size_t last,
                                       const ExportTable::RowSink& sink) {
        std::vector<std::string> cells;
        for (std::size_t index = first; index < last; ++index) {
            const DoseReport* report = m_reports[index];
            const std::size_t reportNumber = index + m_firstNumber;
            // Reports of other kinds give no rows, but the index still counts them. A report
            // therefore has the same number here as on the Details sheet, with gaps where reports
            // are skipped.
            const auto* projection = dynamic_cast<const ProjectionDoseReport*>(report);
            // The records of a report that lost events to a later one count those twice.
            if (!projection || report->RowsRemovedAsRepeats())
                continue;
            const ReportTexts texts(*report);
            std::size_t recordNumber = 0;
            for (const ValueMap& record : projection->AccumulatedRecords()) {
                cells.clear();
                cells.push_back(std::to_string(reportNumber));
                cells.push_back(std::to_string(++recordNumber));
                // displayedOf(true) lets through accumulated and report-level entries, so whatever
                // is not read from the record is something reportValue() can answer. The report's
                // own values are repeated for each of its records.
                for (const DoseAttribute* attribute : displayed)
                    cells.push_back(texts.utf8(attribute->kind == AttributeKind::Accumulated
                                                   ? find(record, attribute)
                                                   : reportValue(*report, *attribute)));
                if (!sink(cells))
                    return false;
            }
        }
        return true;
    };
    return ExportTable("Accumulated", columnsFor("Report", "Record", displayed), m_reports.size(), generator);
}
