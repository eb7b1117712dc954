/*
 * Turns dose reports of one type into blocks of numbers grouped by examination, protocol, view or
 * thickness, ready for means and percentiles. For each type a collect function looks up its
 * dictionary entries, walks the reports and feeds the texts to Collectors, which convert them to
 * the block's unit and count what they cannot use. Quantities per CT examination or projection
 * procedure are first summed over all reports of a study and enter their Collectors only after the
 * last report. The Collectors of a run share one split string by pointer, so it must be set before
 * anything is added. Finished blocks hold sorted values, which both percentile and merge rely on.
 */
#include "export/DoseStatistics.h"

#include "dose/AsciiText.h"
#include "dose/DicomTags.h"
#include "dose/DoseDictionary.h"
#include "dose/TopogramRule.h"
#include "export/ReportTexts.h"
#include "model/CtDoseReport.h"
#include "model/DoseReport.h"
#include "model/EventDoseReport.h"
#include "model/PatientAge.h"
#include "model/ProjectionDoseReport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>

namespace {

// The kind is part of the search because one name can stand for several entries: mammography looks
// up "Laterality" both for events and for accumulated records. The first match wins; null is a
// valid result that find and unitOf accept.
const DoseAttribute* entryNamed(SrType type, const char* name, AttributeKind kind) {
    for (const DoseAttribute& attribute : DictionaryOf(type))
        if (attribute.kind == kind && std::strcmp(attribute.name, name) == 0)
            return &attribute;
    return nullptr;
}

const DoseAttribute* entryWithKey(SrType type, AttributeKey key) {
    for (const DoseAttribute& attribute : DictionaryOf(type))
        if (attribute.GetKey() == key)
            return &attribute;
    return nullptr;
}

// Null stands both for an attribute the dictionary lacks and for a value the map does not hold, so
// callers need a single check.
const char* find(const ValueMap& values, const DoseAttribute* attribute) {
    return attribute ? values.Find(attribute->GetKey()) : nullptr;
}

// The unit the quantity's definition fixes, as the export shows it.
const DoseUnit* unitOf(const DoseAttribute* attribute, const UnitChoice& units) {
    if (!attribute)
        return nullptr;
    // A quantity without a dimension gets no unit, and its Collector then takes bare numbers only.
    const UnitDimension dimension =
        UnitTable::ExpectedDimension(attribute->codeValue, attribute->codingScheme);
    return dimension == UnitDimension::None ? nullptr : &units.of(dimension);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size())
        return false;
    // Tries each start position: "tomo" is found in "Breast TOMO" at 7. An empty part matches at
    // once.
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (equalsIgnoringAsciiCase(text.substr(at, part.size()), part))
            return true;
    return false;
}

// One block being filled: values by group, in the block's unit.
class Collector {
public:
    // The unit is kept as a pointer and not owned, so it must outlive the finished block as well;
    // null leaves the displayed unit empty.
    Collector(std::string quantity, const DoseUnit* unit, std::string groupHeading, std::string countHeading,
              std::string referenceQuantity, bool excludeZero)
        : m_excludeZero(excludeZero) {
        m_block.quantity = std::move(quantity);
        m_block.doseUnit = unit;
        m_block.unit = unit ? unit->display : "";
        m_block.groupHeading = std::move(groupHeading);
        m_block.countHeading = std::move(countHeading);
        m_block.referenceQuantity = std::move(referenceQuantity);
    }

    // The value of a text in the block's unit; none (and counted) when it cannot be put in it.
    std::optional<double> convert(std::string_view text) {
        // Nothing is counted here. addText counts an unusable text at once, while Sum notes it and
        // counts the whole examination once. In a block without a unit, a number that carries a
        // unit text is refused, since there is nothing to convert it to.
        const auto measured = UnitTable::Parse(text);
        std::optional<double> number;
        if (measured && m_block.doseUnit)
            number = UnitTable::Convert(*measured, *m_block.doseUnit);
        else if (measured && !m_block.doseUnit && measured->unitText.empty())
            number = measured->value;
        return number;
    }
    // A null or blank text is a missing value, not an unreadable one; only a text that is there
    // but cannot be converted raises leftOut.
    void addText(const std::string& group, const char* text, double order = 0) {
        if (!text || trimRight(text).empty()) {
            missing();
            return;
        }
        const std::optional<double> number = convert(text);
        if (!number) {
            ++m_block.leftOut;
            return;
        }
        add(group, *number, order);
    }
    // The zero test comes after conversion and is exact, so a tiny dose still counts. The split is
    // read at the moment of the call, which is why callers change the shared string between
    // reports instead of calling splitBy again.
    void add(const std::string& group, double number, double order = 0) {
        if (m_excludeZero && number == 0) {
            ++m_block.excluded;
            return;
        }
        // A group of the split survey: "Chest · CTAWP00001"; reference levels
        // are those of its examination.
        if (m_split && !m_split->empty()) {
            const std::string name = group + *m_split;
            // Repeated values of a group find the name already there, and emplace leaves the entry
            // as it is.
            m_bases.emplace(name, group);
            m_groups[{order, name}].push_back(number);
        } else {
            m_groups[{order, group}].push_back(number);
        }
    }
    // [in] split: what the groups of the report at hand add to their names; outlives the collector.
    void splitBy(const std::string* split) { m_split = split; }
    // A missing value is counted together with the zeros when those are excluded; otherwise it
    // leaves no trace in the block.
    void missing() {
        if (m_excludeZero)
            ++m_block.excluded;
    }
    void leftOut() { ++m_block.leftOut; }

    // Call once, after the last add: the values and the block itself are moved out, so the
    // Collector is spent afterwards. The map already yields the groups by order and then by name;
    // only the values within each group still need sorting.
    StatisticsBlock finish() {
        for (auto& [key, values] : m_groups) {
            std::sort(values.begin(), values.end());
            // A group that was never split has no entry here and is its own base.
            const auto base = m_bases.find(key.second);
            m_block.groups.push_back({key.second, std::move(values), std::nullopt,
                                      base == m_bases.end() ? key.second : base->second, key.first});
        }
        return std::move(m_block);
    }
    // Also true when values were merely missing and zeros are not excluded, as those are not
    // counted anywhere.
    bool empty() const { return m_groups.empty() && m_block.leftOut == 0 && m_block.excluded == 0; }

private:
    StatisticsBlock m_block;
    bool m_excludeZero;
    // Ordered by a number first (thickness bands), then by name.
    std::map<std::pair<double, std::string>, std::vector<double>> m_groups;
    // Null or an empty string means that group names stay as they are.
    const std::string* m_split = nullptr;
    std::map<std::string, std::string> m_bases; // split group name -> examination
};

// The scanner of a report: its station name, else its model and serial number.
std::string scannerOf(const DoseReport& report, SrType type, const ReportTexts& texts) {
    // Goes on past an entry without a value, so a later entry of the same name can still supply
    // it; entryNamed would stop at the first match.
    auto observed = [&](const char* name) {
        for (const DoseAttribute& attribute : DictionaryOf(type))
            if (attribute.kind == AttributeKind::Observer && std::strcmp(attribute.name, name) == 0)
                if (const char* value = report.ObserverValues().Find(attribute.GetKey()))
                    return texts.utf8(value);
        return std::string();
    };
    if (std::string station = observed("Device Observer Name"); !station.empty())
        return station;
    std::string model = observed("Device Observer Model Name");
    const std::string serial = observed("Device Observer Serial Number");
    // The space is added only after a model: "ModelA" and "123" give "ModelA 123", a serial number
    // alone gives "123".
    if (!serial.empty())
        model += (model.empty() ? "" : " ") + serial;
    return model.empty() ? "(unknown scanner)" : model;
}

// %g drops needless decimals, so 5.0 becomes "5" and 0.5 stays "0.5".
std::string yearsText(double years) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", years);
    return text;
}

// "1\xE2\x80\x935 y" for [1, 5) years, "15+ y" for the last band.
std::string ageBandOf(const DoseReport& report, const std::vector<double>& bands) {
    // The bands are lower bounds in ascending order. An age below the first bound falls into the
    // same group as a missing one, as no band covers it.
    const std::optional<double> age = PatientAgeInYears(report);
    if (!age || bands.empty() || *age < bands.front())
        return "age unknown";
    std::size_t band = 0;
    // Stops at the last bound not above the age, so a bound belongs to the band it opens. With
    // bounds 0, 1, 5, 10 and 15, an age of 5 stops at index 2 and gives 5 to 10 years; 15 reaches
    // the last index and gives "15+ y".
    while (band + 1 < bands.size() && *age >= bands[band + 1])
        ++band;
    if (band + 1 == bands.size())
        return yearsText(bands[band]) + "+ y";
    return yearsText(bands[band]) + "\xE2\x80\x93" + yearsText(bands[band + 1]) + " y";
}

// What the groups of a report add to their names when the survey is split.
std::string splitOf(const DoseReport& report, SrType type, const ReportTexts& texts,
                    const SurveyOptions& options) {
    // Age comes before scanner, and each part brings its own separator, so the result can be
    // appended to a group name directly. With neither option it stays empty and the groups are not
    // split.
    std::string split;
    if (options.byAge)
        split += " \xC2\xB7 " + ageBandOf(report, options.ageBands);
    if (options.byScanner)
        split += " \xC2\xB7 " + scannerOf(report, type, texts);
    return split;
}

std::string textOf(const ReportTexts& texts, const ValueMap& values, const DoseAttribute* attribute) {
    const char* value = find(values, attribute);
    return value ? texts.utf8(value) : std::string();
}

std::string groupName(const ReportTexts& texts, const ValueMap& values, const DoseAttribute* attribute) {
    // Absent and empty texts share one group, so that their values still show up in the block.
    std::string name = textOf(texts, values, attribute);
    return name.empty() ? "(none)" : name;
}

// "cranio-caudal, Left"; the protocol when the event has neither, as older
// dose-report files and some modalities give.
std::string viewGroupName(const ReportTexts& texts, const ValueMap& values, const DoseAttribute* view,
                          const DoseAttribute* laterality, const DoseAttribute* protocol) {
    // The comma appears only when both parts are there; a view or a side alone stands by itself.
    std::string name = textOf(texts, values, view);
    const std::string side = textOf(texts, values, laterality);
    if (!name.empty() && !side.empty())
        name += ", ";
    name += side;
    return name.empty() ? groupName(texts, values, protocol) : name;
}

// The examination a report belongs to: its study description, else the
// requested procedure.
std::string examinationOf(const DoseReport& report, const ReportTexts& texts, SrType type) {
    // An empty study description counts as absent and lets the requested procedure step in.
    for (const AttributeKey key : {tags::StudyDescription, tags::RequestedProcedureDescription})
        if (const DoseAttribute* attribute = entryWithKey(type, key))
            if (std::string name = textOf(texts, report.HeaderValues(), attribute); !name.empty())
                return name;
    return "(none)";
}

// A reference is returned, so reports without events share one static empty list that outlives the
// call.
const std::vector<DoseRow>& rowsOf(const DoseReport& report) {
    static const std::vector<DoseRow> none;
    const auto* events = dynamic_cast<const EventDoseReport*>(&report);
    return events ? events->Rows() : none;
}

// The sum of a quantity over several texts in the collector's unit: none
// when no text holds it; leftOut set when one cannot be converted.
struct Sum {
    // The total is in the unit of the collector passed to add, so one Sum must be used with the
    // same collector throughout.
    double total = 0;
    int count = 0;
    bool leftOut = false;
    // The collector only converts here; nothing is recorded in it until into is called. A blank
    // text is skipped without spoiling the sum.
    void add(Collector& collector, const char* text) {
        if (!text || trimRight(text).empty())
            return;
        if (const auto number = collector.convert(text)) {
            total += *number;
            ++count;
        } else {
            leftOut = true;
        }
    }
    // One unreadable part rejects the whole sum: 100 plus a text that cannot be converted is left
    // out rather than reported as 100, which would be too low. A sum without any part is missing,
    // not zero.
    void into(Collector& collector, const std::string& group) const {
        if (leftOut)
            collector.leftOut();
        else if (count == 0)
            collector.missing();
        else
            collector.add(group, total);
    }
};

// The reports of one patient's study are one examination: a study whose
// events two reports share out (one of them cut by de-duplication) counts
// once, with the sums of both.
template <std::size_t Quantities> class Examinations {
public:
    // The group and split come from the first report of the study; later reports add only to the
    // sums, even if their description differs.
    struct Examination {
        std::string group;
        std::string split; // of its first report
        std::array<Sum, Quantities> sums;
    };
    // The reference is good only until the next call, because adding an examination may move the
    // others in memory.
    Examination& of(const DoseReport& report, std::size_t index, const std::string& group,
                    const std::string& split) {
        // The patient ID is part of the key, so equal study UIDs of two patients stay apart. A
        // report without a study UID gets a key from its index and stands alone; "#3" cannot equal
        // a joined key, since those contain a backslash.
        const char* uid = report.HeaderValues().Find(tags::StudyInstanceUID);
        const std::string key =
            uid && *uid ? report.GetPatientId() + '\\' + uid : "#" + std::to_string(index);
        // The position offered is that of the element about to be appended. For a known key
        // emplace keeps the old position, and nothing is appended.
        const auto [at, added] = m_index.emplace(key, m_examinations.size());
        if (added)
            m_examinations.push_back({group, split, {}});
        return m_examinations[at->second];
    }
    const std::vector<Examination>& all() const { return m_examinations; }

private:
    std::map<std::string, std::size_t> m_index;
    std::vector<Examination> m_examinations; // in the order of their first report
};

// Works in two passes: the event blocks fill while the reports are walked, the examination blocks
// only afterwards, when all reports of each study have added their share.
void collectCt(const std::vector<const DoseReport*>& reports, const SurveyOptions& options,
               std::vector<StatisticsBlock>& blocks) {
    const SrType type = SrType::Ct;
    const DoseAttribute* protocol = entryNamed(type, "Acquisition Protocol", AttributeKind::Event);
    const DoseAttribute* acquisitionType = entryNamed(type, "CT Acquisition Type", AttributeKind::Event);
    const DoseAttribute* ctdi = entryNamed(type, "Mean CTDIvol", AttributeKind::Event);
    const DoseAttribute* dlp = entryNamed(type, "DLP", AttributeKind::Event);
    const DoseAttribute* dlpTotal =
        entryNamed(type, "CT Dose Length Product Total", AttributeKind::Accumulated);
    const bool zero = options.excludeZero;
    Collector examDlp("DLP per examination", unitOf(dlpTotal, options.units), "Study Description",
                      "Examinations", "DLP", zero);
    Collector examCtdi("Mean CTDIvol per examination", unitOf(ctdi, options.units), "Study Description",
                       "Examinations", "CTDIvol", zero);
    Collector eventCtdi("Mean CTDIvol", unitOf(ctdi, options.units), "Acquisition Protocol", "Events",
                        "CTDIvol", zero);
    Collector eventDlp("DLP", unitOf(dlp, options.units), "Acquisition Protocol", "Events", "DLP", zero);
    std::string split;
    // The collectors keep the address of split, not its text, so this is done once and the string
    // is rewritten for each report and examination.
    for (Collector* collector : {&examDlp, &examCtdi, &eventCtdi, &eventDlp})
        collector->splitBy(&split);
    // Per examination: the DLP and the CTDIvol values of its acquisitions other than scouts.
    Examinations<2> examinations;
    for (std::size_t index = 0; index < reports.size(); ++index) {
        const DoseReport* report = reports[index];
        const ReportTexts texts(*report);
        split = splitOf(*report, type, texts, options);
        auto& examination = examinations.of(*report, index, examinationOf(*report, texts, type), split);
        const std::vector<DoseRow>& rows = rowsOf(*report);
        // The report's total, else the sum of its acquisitions (scouts included: they irradiate too).
        // A report that lost events to a later one counts only those it kept.
        const auto* ct = dynamic_cast<const CtDoseReport*>(report);
        const char* total =
            ct && !report->RowsRemovedAsRepeats() ? find(ct->AccumulatedValues(), dlpTotal) : nullptr;
        // A blank total falls back to the events like an absent one. Reports of one study may
        // differ in this: a total of 500 in one and events of 120 and 80 in the other give 700,
        // given one unit.
        if (total && !trimRight(total).empty()) {
            examination.sums[0].add(examDlp, total);
        } else {
            for (const DoseRow& row : rows)
                examination.sums[0].add(examDlp, find(row.values, dlp));
        }
        for (const DoseRow& row : rows) {
            const std::string name = groupName(texts, row.values, protocol);
            eventCtdi.addText(name, find(row.values, ctdi));
            eventDlp.addText(name, find(row.values, dlp));
            // Scouts are kept out of the mean CTDIvol only, where each would weigh as much as a
            // full scan; the event blocks and the summed DLP include them.
            const char* kind = find(row.values, acquisitionType);
            if (!IsTopogramText(kind ? trimRight(kind) : "", trimRight(textOf(texts, row.values, protocol))))
                examination.sums[1].add(examCtdi, find(row.values, ctdi));
        }
    }
    for (const auto& examination : examinations.all()) {
        // By now split holds the text of the last report read, so the examination's own has to be
        // put back before anything is added.
        split = examination.split;
        examination.sums[0].into(examDlp, examination.group);
        // This repeats the cases of Sum::into because a mean is wanted, not the total. Every
        // acquisition weighs the same: 10 and 14 give 12, whatever their DLP.
        const Sum& ctdis = examination.sums[1];
        if (ctdis.leftOut)
            examCtdi.leftOut();
        else if (ctdis.count == 0)
            examCtdi.missing();
        else
            examCtdi.add(examination.group, ctdis.total / ctdis.count);
    }
    for (Collector* collector : {&examDlp, &examCtdi, &eventCtdi, &eventDlp})
        blocks.push_back(collector->finish());
}

// Follows the two passes of collectCt: events are added report by report, procedure totals after
// the last one.
void collectProjection(const std::vector<const DoseReport*>& reports, const SurveyOptions& options,
                       std::vector<StatisticsBlock>& blocks) {
    const SrType type = SrType::ProjectionXray;
    const bool zero = options.excludeZero;
    // The order of the table matters: the sums are addressed by its index, and entries 0 and 1
    // must remain the dose area product and the dose RP, which are rebuilt from events for cut
    // reports. The number of events uses index 4, right after the table, so another total would
    // shift it.
    struct Total {
        const char* name;
        const char* quantity;
        const char* reference;
    } const kTotals[] = {
        {"Dose Area Product Total", "Dose Area Product Total per procedure", "DAP"},
        {"Dose RP Total", "Dose RP Total per procedure", "Dose RP"},
        {"Total Fluoro Time", "Total Fluoro Time per procedure", "Fluoro Time"},
        {"Acquisition Dose Area Product Total", "Acquisition Dose Area Product Total per procedure", ""},
    };
    std::vector<const DoseAttribute*> totals;
    std::vector<Collector> perProcedure;
    for (const Total& total : kTotals) {
        // Entry and collector are appended together, so the same index finds both in the loops
        // below.
        totals.push_back(entryNamed(type, total.name, AttributeKind::Accumulated));
        perProcedure.emplace_back(total.quantity, unitOf(totals.back(), options.units), "Study Description",
                                  "Procedures", total.reference, zero);
    }
    // No unit is needed, as plain counts are added without going through convert.
    Collector events("Irradiation Events per procedure", nullptr, "Study Description", "Procedures", "",
                     zero);
    const DoseAttribute* protocol = entryNamed(type, "Acquisition Protocol", AttributeKind::Event);
    const DoseAttribute* dap = entryNamed(type, "Dose Area Product", AttributeKind::Event);
    const DoseAttribute* doseRp = entryNamed(type, "Dose RP", AttributeKind::Event);
    Collector eventDap("Dose Area Product", unitOf(dap, options.units), "Acquisition Protocol", "Events",
                       "DAP", zero);
    Collector eventDoseRp("Dose RP", unitOf(doseRp, options.units), "Acquisition Protocol", "Events",
                          "Dose RP", zero);
    std::string split;
    for (Collector& collector : perProcedure)
        collector.splitBy(&split);
    for (Collector* collector : {&events, &eventDap, &eventDoseRp})
        collector->splitBy(&split);
    // Per procedure: the four totals, then the number of events.
    Examinations<5> procedures;
    for (std::size_t index = 0; index < reports.size(); ++index) {
        const DoseReport* report = reports[index];
        const ReportTexts texts(*report);
        split = splitOf(*report, type, texts, options);
        auto& procedure = procedures.of(*report, index, examinationOf(*report, texts, type), split);
        const std::vector<DoseRow>& rows = rowsOf(*report);
        // A report that lost events to a later one: its DAP and Dose RP from the events it kept;
        // its other totals would count the lost events twice.
        if (report->RowsRemovedAsRepeats()) {
            // Indexes 2 and 3 receive nothing from such a report, so they count as missing unless
            // another report of the study supplies them.
            for (std::size_t i = 0; i < 2; ++i)
                for (const DoseRow& row : rows)
                    procedure.sums[i].add(perProcedure[i], find(row.values, i == 0 ? dap : doseRp));
        }
        // A biplane procedure has a record per plane: its totals are their sums.
        else if (const auto* projection = dynamic_cast<const ProjectionDoseReport*>(report)) {
            // Two planes of 3 and 2 give 5. If the text of one plane cannot be converted, that
            // total is left out for the whole procedure.
            for (std::size_t i = 0; i < totals.size(); ++i)
                for (const ValueMap& record : projection->AccumulatedRecords())
                    procedure.sums[i].add(perProcedure[i], find(record, totals[i]));
        }
        procedure.sums[4].total += static_cast<double>(rows.size());
        ++procedure.sums[4].count;
        for (const DoseRow& row : rows) {
            const std::string name = groupName(texts, row.values, protocol);
            eventDap.addText(name, find(row.values, dap));
            eventDoseRp.addText(name, find(row.values, doseRp));
        }
    }
    for (const auto& procedure : procedures.all()) {
        split = procedure.split;
        for (std::size_t i = 0; i < perProcedure.size(); ++i)
            procedure.sums[i].into(perProcedure[i], procedure.group);
        // A procedure without events enters as 0, not as missing, and is excluded only when zeros
        // are.
        events.add(procedure.group, procedure.sums[4].total);
    }
    for (Collector& collector : perProcedure)
        blocks.push_back(collector.finish());
    blocks.push_back(events.finish());
    blocks.push_back(eventDap.finish());
    blocks.push_back(eventDoseRp.finish());
}

// A lower edge of 40 and a width of 10 give 40 to 50 mm, with an en dash in UTF-8. The name takes
// part in matching groups when blocks are merged.
std::string bandName(double lower, double width) {
    char text[64];
    std::snprintf(text, sizeof text, "%g\xE2\x80\x93%g mm", lower, lower + width);
    return text;
}

// Everything is added directly, without joining the reports of a study, because these blocks count
// single events and records rather than examinations. Each event's dose goes into two blocks: the
// one for its technique and the one for its thickness band.
void collectMammography(const std::vector<const DoseReport*>& reports, const SurveyOptions& options,
                        std::vector<StatisticsBlock>& blocks) {
    const SrType type = SrType::Mammography;
    const bool zero = options.excludeZero;
    const DoseAttribute* protocol = entryNamed(type, "Acquisition Protocol", AttributeKind::Event);
    const DoseAttribute* eventType = entryNamed(type, "Irradiation Event Type", AttributeKind::Event);
    const DoseAttribute* agd = entryNamed(type, "Average Glandular Dose", AttributeKind::Event);
    const DoseAttribute* view = entryNamed(type, "Image View", AttributeKind::Event);
    const DoseAttribute* eventLaterality = entryNamed(type, "Laterality", AttributeKind::Event);
    const DoseAttribute* thickness = entryNamed(type, "Compression Thickness", AttributeKind::Event);
    const DoseAttribute* laterality = entryNamed(type, "Laterality", AttributeKind::Accumulated);
    const DoseAttribute* breastDose =
        entryNamed(type, "Accumulated Average Glandular Dose", AttributeKind::Accumulated);
    const DoseUnit* unit = unitOf(agd, options.units);
    const char* viewHeading = "View, Laterality (or Acquisition Protocol)";
    Collector flat("Average Glandular Dose, 2D", unit, viewHeading, "Events", "AGD", zero);
    Collector tomo("Average Glandular Dose, tomosynthesis", unit, viewHeading, "Events", "AGD", zero);
    Collector bands("Average Glandular Dose by compressed breast thickness", unit,
                    "Compressed Breast Thickness", "Events", "AGD", zero);
    Collector perBreast("Accumulated Average Glandular Dose", unitOf(breastDose, options.units), "Laterality",
                        "Records", "AGD", zero);
    // The result is dereferenced unchecked, so the unit table has to know "mm".
    const DoseUnit& millimetre = *UnitTable::Find("mm");
    // A width of zero or less falls back to 10 mm, which also keeps the division below valid.
    const double width = options.thicknessBand > 0 ? options.thicknessBand : 10;
    std::string split;
    for (Collector* collector : {&flat, &tomo, &bands, &perBreast})
        collector->splitBy(&split);
    for (const DoseReport* report : reports) {
        const ReportTexts texts(*report);
        split = splitOf(*report, type, texts, options);
        for (const DoseRow& row : rowsOf(*report)) {
            const char* kind = find(row.values, eventType);
            const bool isTomo =
                DoseStatistics::IsTomosynthesisText(kind ? kind : "", textOf(texts, row.values, protocol));
            const char* dose = find(row.values, agd);
            (isTomo ? tomo : flat)
                .addText(viewGroupName(texts, row.values, view, eventLaterality, protocol), dose);
            // Stays empty when the thickness is absent, unreadable or not a length; the dose is
            // then still counted, under "(none)".
            std::optional<double> millimetres;
            if (const char* text = find(row.values, thickness))
                if (const auto measured = UnitTable::Parse(text))
                    millimetres = UnitTable::Convert(*measured, millimetre);
            if (millimetres && *millimetres >= 0) {
                // The lower edge belongs to the band, the upper one to the next: with a width of
                // 10, 47 mm gives floor(4.7) * 10 = 40, and 50 mm opens the next band. The edge is
                // passed as the order too, so that 100 mm sorts after 90 mm, which the names alone
                // would not do.
                const double lower = std::floor(*millimetres / width) * width;
                bands.addText(bandName(lower, width), dose, lower);
            } else {
                // The huge order puts this group behind every real band, although its name would
                // sort before the digits.
                bands.addText("(none)", dose, 1e300);
            }
        }
        // The records of a report that lost events to a later one count those twice.
        const auto* projection = dynamic_cast<const ProjectionDoseReport*>(report);
        // Records that do not hold the dose at all are passed over, so they do not raise the
        // excluded count as a missing event value may.
        if (projection && !report->RowsRemovedAsRepeats())
            for (const ValueMap& record : projection->AccumulatedRecords())
                if (find(record, breastDose))
                    perBreast.addText(groupName(texts, record, laterality), find(record, breastDose));
    }
    blocks.push_back(flat.finish());
    // Left out when there is nothing to show, so the lists of two runs can differ in length; merge
    // allows for that.
    if (!tomo.empty())
        blocks.push_back(tomo.finish());
    blocks.push_back(bands.finish());
    blocks.push_back(perBreast.finish());
}

} // namespace

// The 0.0 makes accumulate add in double; an integer 0 would cut off the decimals at each step. An
// empty group gives 0.
double StatisticsGroup::mean() const {
    return values.empty()
               ? 0.0
               : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Interpolates linearly between the two nearest values. The values must be in ascending order and
// p between 0 and 1. For 10, 20, 30, 40 and p = 0.75 the rank is 3 * 0.75 = 2.25, which gives 30 +
// 0.25 * 10 = 32.5.
double DoseStatistics::percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0.0;
    const double rank = (static_cast<double>(sorted.size()) - 1.0) * p;
    const std::size_t below = static_cast<std::size_t>(std::floor(rank));
    // Reached with p = 1 or a single value, where there is no next element to interpolate towards.
    if (below + 1 >= sorted.size())
        return sorted.back();
    return sorted[below] + (rank - static_cast<double>(below)) * (sorted[below + 1] - sorted[below]);
}

// Either sign is enough. The event type must match as a whole apart from case and trailing blanks,
// while the protocol need only contain "tomo" somewhere.
bool DoseStatistics::IsTomosynthesisText(std::string_view eventType, std::string_view protocol) {
    // The dose template codes a tomosynthesis sweep as a rotational acquisition (113613).
    return equalsIgnoringAsciiCase(trimRight(eventType), "Rotational Acquisition") ||
           containsIgnoringCase(protocol, "tomo");
}

// The reports must be non-null. Those of one study are joined only within a single call, so they
// belong in the same list; their order decides which one names the examination. A type without a
// survey gives an empty list.
std::vector<StatisticsBlock> DoseStatistics::collect(const std::vector<const DoseReport*>& reports,
                                                     SrType type, const SurveyOptions& options) {
    std::vector<StatisticsBlock> blocks;
    switch (type) {
    case SrType::Ct:
        collectCt(reports, options, blocks);
        break;
    case SrType::ProjectionXray:
        collectProjection(reports, options, blocks);
        break;
    case SrType::Mammography:
        collectMammography(reports, options, blocks);
        break;
    default:
        break;
    }
    return blocks;
}

// Adds the blocks of another run to those held. Units are not compared, so both runs must have
// used the same survey options, or values in different units would end up in one group.
void DoseStatistics::merge(std::vector<StatisticsBlock>& blocks, std::vector<StatisticsBlock> part) {
    std::size_t at = 0; // where a block new to blocks goes: after the one before it in the part
    for (StatisticsBlock& block : part) {
        const auto found = std::find_if(blocks.begin(), blocks.end(), [&](const StatisticsBlock& held) {
            return held.quantity == block.quantity && held.groupHeading == block.groupHeading;
        });
        if (found == blocks.end()) {
            // Example: the held list has 2D and thickness, the part has 2D, tomosynthesis and
            // thickness. Finding 2D at 0 sets the position to 1, so tomosynthesis goes in between
            // and thickness is then found at 2.
            blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), std::move(block));
            ++at;
            continue;
        }
        at = static_cast<std::size_t>(found - blocks.begin()) + 1;
        found->leftOut += block.leftOut;
        found->excluded += block.excluded;
        for (StatisticsGroup& group : block.groups) {
            // The orders are compared exactly, which works because equal bands get their edge from
            // the same calculation.
            const auto same =
                std::find_if(found->groups.begin(), found->groups.end(), [&](const StatisticsGroup& g) {
                    return g.order == group.order && g.name == group.name;
                });
            if (same == found->groups.end()) {
                // Appending may move the groups in memory, so the iterator must not be used after
                // this.
                found->groups.push_back(std::move(group));
                continue;
            }
            // Both lists are sorted since finish, so one linear merge keeps them so: 1, 4 and 2, 3
            // give 1, 2, 3, 4. Plain appending would break percentile.
            std::vector<double> values;
            values.reserve(same->values.size() + group.values.size());
            std::merge(same->values.begin(), same->values.end(), group.values.begin(), group.values.end(),
                       std::back_inserter(values));
            same->values = std::move(values);
        }
        // New groups were appended at the end; this restores the sequence finish produced, by
        // order and then by name.
        std::stable_sort(found->groups.begin(), found->groups.end(),
                         [](const StatisticsGroup& a, const StatisticsGroup& b) {
                             return a.order != b.order ? a.order < b.order : a.name < b.name;
                         });
    }
}
