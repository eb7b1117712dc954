/*
 * Exports dose reports to a workbook or a CSV file, from one workspace or from parts read one
 * after another. The entry points that load a configuration complete the request with it and
 * filter the reports; ExportWorkspace starts after that. Columns and row counts are surveyed
 * before rows are written. A workbook gets its sheets of rows, then statistics and criteria, in a
 * temporary file that is renamed to the target at the end. The export in parts keeps only what it
 * learned of a part, so it reads the parts again to write them.
 */
#include "export/SpreadsheetExport.h"

#include "config/AppConfig.h"
#include "dose/DicomTags.h"
#include "dose/QueryCriteria.h"
#include "export/CellValue.h"
#include "export/CsvWriter.h"
#include "export/DoseStatistics.h"
#include "export/DoseTables.h"
#include "export/ReferenceLevels.h"
#include "export/ReportTexts.h"
#include "export/WorkbookWriter.h"
#include "model/Workspace.h"
#include "shell/MsgCenter.h"
#include "workspace/DoseReportFile.h"
#include "workspace/TemporaryFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <system_error>

namespace {

// The parse posts progress for a window; nobody listens here.
void dropMessages() {
    if (MsgCenter* center = MsgCenter::instance())
        center->clear();
}

// Puts back the report type that was selected when it was made, on early returns too. It has to be
// made before a configuration is loaded, since loading may already change the selection. Copying
// is off because a copy would restore the type a second time.
class TypeRestorer {
public:
    TypeRestorer() : m_previous(GetCurrentSrType()) {}
    ~TypeRestorer() { SelectSrType(m_previous); }
    TypeRestorer(const TypeRestorer&) = delete;
    TypeRestorer& operator=(const TypeRestorer&) = delete;

private:
    SrType m_previous;
};

// Gives false so that a caller can report and leave in one statement; with a null error the reason
// is dropped.
bool fail(std::string* error, const std::string& reason) {
    if (error)
        *error = reason;
    return false;
}

// Local time as fourteen digits: 14:07:09 on 5 March 2024 gives "20240305140709". localtime_r
// fills the struct given here, not the shared one that localtime hands out, which matters when
// other threads run.
std::string nowAsDicomDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

// "2024-03-05" as DA, so that it becomes a date cell; empty stays empty.
std::string asDicomDate(std::string text) {
    std::erase(text, '-');
    return text;
}

// What the survey left out and compared with.
void addSurveyEntries(std::vector<CriteriaEntry>& entries, const ExportRequest& request,
                      const ExportResult& outcome, const std::vector<StatisticsBlock>& blocks) {
    using Type = ExportColumn::Type;
    long long excluded = 0, leftOut = 0;
    for (const StatisticsBlock& block : blocks) {
        excluded += block.excluded;
        leftOut += block.leftOut;
    }
    // An entry is a label, its value as text, the value's type and a flag that marks the line
    // opening a block, such as "Session 1". Counts are handed over as decimal text too, with
    // Type::Count telling them from plain texts.
    if (request.survey.byScanner || request.survey.byAge)
        entries.push_back({"Groups split by",
                           request.survey.byAge && request.survey.byScanner ? "age band, scanner"
                           : request.survey.byAge                           ? "age band"
                                                                            : "scanner",
                           Type::Text, false});
    entries.push_back({"Zero or missing dose values",
                       request.survey.excludeZero ? "left out of the statistics" : "kept", Type::Text,
                       false});
    if (request.survey.excludeZero)
        entries.push_back(
            {"Values left out as zero or missing", std::to_string(excluded), Type::Count, false});
    entries.push_back({"Values left out without a known unit", std::to_string(leftOut), Type::Count, false});
    // Two patterns "TEST*" and "QA*" give "TEST*; QA*". Without patterns the entry stays and says
    // "none", so a reader sees that nothing was set.
    std::string patterns;
    for (const std::string& pattern : request.testPatients)
        patterns += (patterns.empty() ? "" : "; ") + pattern;
    entries.push_back(
        {"Test patients (Patient ID)", patterns.empty() ? "none" : patterns, Type::Text, false});
    entries.push_back({"Reports of test patients left out", std::to_string(outcome.testPatientReports),
                       Type::Count, false});
    if (!request.referenceLevels.empty()) {
        entries.push_back({"Reference levels",
                           std::filesystem::path(request.referenceLevels).filename().string(), Type::Text,
                           false});
        entries.push_back(
            {"Groups with a reference level", std::to_string(outcome.referenceMatches), Type::Count, false});
    }
}

// The criteria that were given, each once; a to-date the result set filled in itself is none.
void appendCriteria(std::vector<CriteriaEntry>& entries, const QueryCriteria& criteria,
                    const ReportTexts& texts, SrType type) {
    using Type = ExportColumn::Type;
    using Date = QueryCriteria::Date;
    // The texts are converted first and tested for empty afterwards, so a criterion of blanks
    // alone, which utf8 turns into "", gives no entry.
    const std::pair<const char*, std::string> fields[] = {
        {"DICOM node", texts.utf8(criteria.dicomNode())},
        {"Performing physician", texts.utf8(criteria.performingPhysician())},
        {"Study description", texts.utf8(criteria.studyDescription())},
        {"Patient ID", texts.utf8(criteria.patientId())},
        {"Gender", texts.utf8(criteria.gender())},
        {"System names", texts.utf8(criteria.systemNamesText())},
        {"Serial number", texts.utf8(criteria.serialNumber())},
        {"Body parts", texts.utf8(criteria.bodyPartsText())},
    };
    for (const auto& [label, value] : fields)
        if (!value.empty())
            entries.push_back({label, value, Type::Text, false});
    const std::pair<const char*, Date> dates[] = {
        {"Study date from", Date::StudyFrom},
        {"Study date to", Date::StudyTo},
        {"Birth date from", Date::BirthFrom},
        {"Birth date to", Date::BirthTo},
    };
    for (const auto& [label, which] : dates) {
        if (which == Date::StudyTo && criteria.studyDateToFilledIn())
            continue;
        const std::string text = asDicomDate(criteria.dateText(which));
        if (!text.empty())
            entries.push_back({label, text, Type::Date, false});
    }
    const std::pair<const char*, QueryCriteria::Limit> limits[] = {
        {"Weight from (kg)", QueryCriteria::Limit::WeightFrom},
        {"Weight to (kg)", QueryCriteria::Limit::WeightTo},
        {"Age from (years)", QueryCriteria::Limit::AgeFrom},
        {"Age to (years)", QueryCriteria::Limit::AgeTo},
    };
    for (const auto& [label, which] : limits)
        if (criteria.limit(which))
            entries.push_back({label, criteria.limitText(which), Type::Count, false});
    // Only CT reports have topograms.
    if (type == SrType::Ct)
        entries.push_back(
            {"Include topograms", criteria.includeTopogram() ? "Yes" : "No", Type::Text, false});
}

// What the Criteria sheet tells of the exported reports: the span of their study dates, the
// reports cut by de-duplication and each session with its criteria.
struct ReportsSummary {
    struct Session {
        QueryCriteria criteria;
        ReportTexts texts; // of the criteria, which are in the encoding of the file as the reports' are
        int reports = 0;
    };
    std::string first, last;
    int cut = 0;
    std::vector<Session> sessions;

    // [in] joined: the workspace's reports belong to the last session held (a part of one).
    void add(const Workspace& workspace, bool joined) {
        for (const auto& session : workspace.sessions()) {
            for (const auto& report : session->reports()) {
                // Counted before the date is looked at, because a report without a valid date
                // leaves this round early and would be missed otherwise.
                cut += report->RowsRemovedAsRepeats() ? 1 : 0;
                const std::string_view date = report->HeaderValues().Get(tags::StudyDate);
                if (!CellValue::parseDate(date))
                    continue;
                // Dates are compared as text, which orders them rightly because the year comes
                // first and the widths are fixed: "20240305" is below "20241101". The empty string
                // marks that no date was seen yet; the first valid one sets both ends.
                if (first.empty() || date < first)
                    first = date;
                if (last.empty() || date > last)
                    last = date;
            }
            // A further part of a session adds only its count: parts of 500, 500 and 120 reports
            // end as one session of 1120. Without joined, each session of the workspace gets an
            // entry of its own.
            if (joined && !sessions.empty()) {
                sessions.back().reports += session->reportCount();
                continue;
            }
            const QueryCriteria& criteria = session->criteria();
            // The criteria are copied, since the summary outlives the workspace of a part. A
            // session that the filter emptied still gets its entry, with 0 reports; as it has no
            // report to name a character set, the criteria's own is taken.
            sessions.push_back({criteria,
                                session->reports().empty() ? ReportTexts(criteria.specificCharacterSet())
                                                           : ReportTexts(*session->reports().front()),
                                session->reportCount()});
        }
    }
};

std::vector<CriteriaEntry> criteriaEntries(const ReportsSummary& summary, const ExportRequest& request,
                                           SrType type, int reports, int filteredOut) {
    using Type = ExportColumn::Type;
    const std::string source = request.sourceName.empty()
                                   ? std::filesystem::path(request.reportFile).filename().string()
                                   : request.sourceName;
    std::vector<CriteriaEntry> entries = {
        {"Velora version", "2", Type::Text, false},
        {"Exported", nowAsDicomDateTime(), Type::DateTime, false},
        {"Source file", source, Type::Text, false},
        {"Report type", GetReportedNameOf(type), Type::Text, false},
        {"Reports", std::to_string(reports), Type::Count, false},
    };
    // The span the exported reports really cover, whatever the criteria allowed.
    if (!summary.first.empty()) {
        entries.push_back({"First study date", summary.first, Type::Date, false});
        entries.push_back({"Last study date", summary.last, Type::Date, false});
    }
    entries.push_back({"Reports cut by de-duplication", std::to_string(summary.cut), Type::Count, false});
    if (request.layout == ExportTemplate::Survey)
        entries.push_back({"Template", "Survey", Type::Text, false});
    else if (type == SrType::Ct)
        entries.push_back({"Template", request.layout == ExportTemplate::Details ? "Details" : "Summary",
                           Type::Text, false});
    // The criteria of this export stand under their own heading, apart from those each session was
    // queried with. "Filtered out" is listed even at 0, but only when criteria were given.
    if (request.criteria) {
        entries.push_back({"Export criteria", "", Type::Text, true});
        appendCriteria(entries, *request.criteria, ReportTexts(request.criteria->specificCharacterSet()),
                       type);
        entries.push_back({"Filtered out", std::to_string(filteredOut), Type::Count, false});
    }
    // Sessions are numbered from 1 in the order the summary took them in.
    int number = 0;
    for (const ReportsSummary::Session& session : summary.sessions) {
        entries.push_back({"Session " + std::to_string(++number), "", Type::Text, true});
        appendCriteria(entries, session.criteria, session.texts, type);
        entries.push_back({"Reports", std::to_string(session.reports), Type::Count, false});
    }
    return entries;
}

// Leaves out the reports the criteria reject; returns how many.
int filterWorkspace(Workspace& workspace, QueryCriteria criteria) {
    // Works in place: remove_if moves the kept reports to the front, and erasing the tail destroys
    // the others. The tail has to be counted before the erase, which invalidates both iterators:
    // of 10 reports with 3 rejected, end minus rejected is 3. Sessions stay even when they lose
    // their last report. The criteria come by value, so the pointer handed to IsFilteredOut leads
    // to a copy and not to the caller's object.
    int filtered = 0;
    for (const auto& session : workspace.sessions()) {
        auto& reports = session->reports();
        const auto rejected =
            std::remove_if(reports.begin(), reports.end(),
                           [&](std::unique_ptr<DoseReport>& r) { return r->IsFilteredOut(&criteria); });
        filtered += static_cast<int>(reports.end() - rejected);
        reports.erase(rejected, reports.end());
    }
    return filtered;
}

// The request with the units, exclusions, bands, test patients and reference levels of the
// configuration.
ExportRequest configuredRequest(const ExportRequest& request, const AppConfig& config) {
    // Precedence differs by field. Units, exclusions, bands, test patients and pattern matches
    // come from the configuration whatever the request held. The splits by scanner and age are
    // joined with "or", so a request can switch them on but not off. The path of the reference
    // levels is the other way round: the configuration fills it only when the request names none.
    ExportRequest configured = request;
    configured.survey.units = config.exportUnits();
    configured.survey.excludeZero = config.survey().excludeZero;
    configured.survey.thicknessBand = config.survey().thicknessBand;
    configured.survey.byScanner = request.byScanner || config.survey().byScanner;
    configured.survey.byAge = request.byAge || config.survey().byAge;
    configured.survey.ageBands = config.survey().ageBands;
    configured.testPatients = config.survey().testPatients;
    configured.referenceMatches = config.survey().referenceMatches;
    if (configured.referenceLevels.empty())
        configured.referenceLevels = config.referenceLevelsPath();
    return configured;
}

// A unique name beside the target, so that the rename stays on one file
// system; registered before an interrupt can leave it behind.
std::string temporaryBeside(const std::string& target, int& handle) {
    // For a target "out.xlsx" the name starts with "out.xlsx.part-" and ends in six characters
    // chosen at creation. An empty result tells the caller that no file could be made; handle is
    // what it passes on to the scoped removal.
    std::string pattern = target + ".part-XXXXXX";
    const int fd = TemporaryFiles::CreateRegistered(pattern, handle);
    if (fd < 0)
        return {};
    // mkstemp makes it private; the workbook gets the mode any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    return pattern;
}

} // namespace

bool ExportSpreadsheet(const ExportRequest& request, std::string* error, ExportResult* result) {
    // With a stand-by result the code below can record into outcome without asking whether the
    // caller wanted one. It is cleared first, so nothing of an earlier export remains in it when
    // this one fails.
    ExportResult local;
    ExportResult& outcome = result ? *result : local;
    outcome = ExportResult();
    if (request.outputFile.empty())
        return fail(error, "no output file given");
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(request.reportFile, ignored))
        return fail(error, request.reportFile + ": no such file");

    const TypeRestorer restorer;
    // Loading may select the configuration's last type: the file's type is chosen after it.
    AppConfig config;
    // A configuration that does not load is no error: the export goes on with what config then
    // holds, and the result tells the caller.
    outcome.configLoaded =
        config.load(request.configFile.empty() ? AppConfig::defaultPath() : request.configFile);
    const std::string named = ProbeReportType(request.reportFile);
    // A file that names no type is taken as CT. A name that is given but unknown ends the export
    // instead, before the file is parsed.
    const std::string reported = named.empty() ? "Computed Tomography X-ray" : named;
    const SrType type = FindSrTypeByReportedName(reported);
    if (type == SrType::None)
        return fail(error, request.reportFile + ": unknown report type '" + reported + "'");
    SelectSrTypeByReportedName(reported);
    outcome.type = type;

    Workspace workspace;
    DoseReportReadResult read;
    const bool parsed = ReadDoseReportFile(request.reportFile, workspace, &read);
    // Done before the outcome is tested, so that a failed parse leaves no messages behind either.
    dropMessages();
    if (!parsed || read.invalidFile)
        return fail(error, request.reportFile + ": Invalid xml file!");
    // Filtering comes before the export, so the tables, statistics and counts below see the kept
    // reports only. The number is passed along for the Criteria sheet and for the message when no
    // report is left.
    const int filteredOut = request.criteria ? filterWorkspace(workspace, *request.criteria) : 0;
    // ExportWorkspace starts by clearing the outcome it is given, so this flag is saved here and
    // put back after the call, together with the filtered count.
    const bool configLoaded = outcome.configLoaded;
    const ExportRequest configured = configuredRequest(request, config);
    const bool written =
        ExportWorkspace(workspace, type, config.columnsOf(type), configured, error, &outcome, filteredOut);
    outcome.configLoaded = configLoaded;
    outcome.filteredOut = filteredOut;
    return written;
}

bool ExportWorkspace(const Workspace& workspace, SrType type, const AttributeList& displayed,
                     const ExportRequest& request, std::string* error, ExportResult* result,
                     int filteredOut) {
    // Expects a request already completed from the configuration and a workspace already filtered:
    // it applies neither itself, and filteredOut serves only to report what the caller did.
    ExportResult local;
    ExportResult& outcome = result ? *result : local;
    outcome = ExportResult();
    outcome.type = type;
    outcome.reports = workspace.rowCount();
    std::error_code ignored;
    // Tested before the test patients are subtracted, so a workspace that holds only their reports
    // is not refused as empty.
    if (outcome.reports == 0)
        return fail(error, filteredOut > 0 ? "no dose report to export: all " + std::to_string(filteredOut) +
                                                 " filtered out by the criteria"
                                           : "no dose report to export: no reports in " + request.reportFile);

    const bool survey = request.layout == ExportTemplate::Survey;
    if (survey && request.format == ExportFormat::Csv)
        return fail(error, "the survey template is a workbook: it has no CSV form");
    ReferenceLevels levels;
    // The levels are read before an output file is touched: a bad line ends the export with the
    // target as it was. Without a path the list stays empty and lookups give none.
    if (!request.referenceLevels.empty() && !levels.load(request.referenceLevels, error))
        return false;
    for (const auto& [pattern, examination] : request.referenceMatches)
        levels.addPattern(pattern, examination);

    const DoseTables tables(workspace, type, displayed, request.survey.units, request.testPatients);
    outcome.testPatientReports = tables.testPatientReports();
    outcome.reports -= tables.testPatientReports();
    // The statistics read the same reports and need nothing of the sheets: they are
    // collected while the sheets are written.
    std::future<std::vector<StatisticsBlock>> statistics;
    // The task holds tables and levels by reference. Both are declared before the future, so they
    // are destroyed after it, and the destructor of a future from std::async waits for its task: a
    // return before get() does not pull them away. The number of matches is not written to outcome
    // here, because the other thread is using it; it is counted again once the blocks are back.
    if (request.format == ExportFormat::Xlsx)
        statistics = std::async(std::launch::async, [&tables, type, &request, &levels] {
            std::vector<StatisticsBlock> blocks =
                DoseStatistics::collect(tables.reports(), type, request.survey);
            levels.apply(blocks);
            return blocks;
        });
    // A survey's workbook is its statistics and criteria alone.
    std::vector<ExportTable> sheets;
    // A CSV file holds one table, so the second sheet, accumulated, is made for a workbook only.
    // CT has no such sheet and instead has the choice between summary and details.
    if (!survey) {
        if (type == SrType::Ct && request.layout == ExportTemplate::Summary)
            sheets.push_back(tables.summary());
        else
            sheets.push_back(tables.details());
        if (type != SrType::Ct && request.format == ExportFormat::Xlsx)
            sheets.push_back(tables.accumulated());
    }
    // The total counts rows that will be written, not rows that exist: with a limit of 1000 a
    // sheet of 1500 rows adds 1000. Otherwise the last progress call, which waits for done to
    // equal total, would not come for a cut sheet.
    long long total = 0;
    for (ExportTable& sheet : sheets) {
        sheet.survey();
        total += request.format == ExportFormat::Xlsx ? std::min(sheet.rowCount(), request.maxRowsPerSheet)
                                                      : sheet.rowCount();
    }

    long long done = 0;
    auto onRow = [&]() {
        ++done;
        // For 10000 rows this reports at 4096, 8192 and 10000, so the callback costs little and
        // still ends on the full count.
        if (request.progress && (done % 4096 == 0 || done == total))
            request.progress(done, total);
    };
    if (request.format == ExportFormat::Csv) {
        // There is a front sheet because a survey, the one layout without sheets of rows, was
        // refused for CSV above.
        if (!CsvWriter::write(sheets.front(), request.outputFile, onRow, error))
            return false;
        outcome.rows = done;
        return true;
    }

    // A link stays a link: what it points to is replaced, as the other writers do.
    std::string target = request.outputFile;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ignored))) {
        target = std::filesystem::weakly_canonical(target, ignored).string();
        if (ignored)
            return fail(error, "cannot follow the link " + request.outputFile);
    }
    int handle = -1;
    const std::string temporary = temporaryBeside(target, handle);
    if (temporary.empty())
        return fail(error, "cannot create a file beside " + request.outputFile);
    // Removed however the export ends, an interrupt included.
    const TemporaryFiles::Scoped partial(temporary, handle);
    // A total equal to the limit is still written in the ordinary mode. The choice needs the
    // totals of the survey and has to be made before the workbook is opened.
    outcome.constantMemory = total > request.constantMemoryRows;
    bool written = false;
    {
        // The inner scope ends the writer before the rename below, so the file is finished with
        // when it takes the target's name.
        WorkbookWriter workbook(temporary, outcome.constantMemory, !request.libraryRows);
        if (workbook.isOpen()) {
            for (const ExportTable& sheet : sheets) {
                workbook.writeTable(sheet, request.maxRowsPerSheet, onRow);
                // Only the first sheet that was cut is named in the result; a second one leaves
                // these fields alone. The row count given is the full one, so a caller can tell
                // how many rows are missing.
                if (sheet.rowCount() > request.maxRowsPerSheet && !outcome.truncated) {
                    outcome.truncated = true;
                    outcome.truncatedSheet = sheet.sheetName();
                    outcome.truncatedRowCount = sheet.rowCount();
                }
            }
            // Asked for after the sheets, so the collecting had their whole writing time to run.
            // It waits if the task is still busy and throws here what the task threw.
            const std::vector<StatisticsBlock> blocks = statistics.get();
            for (const StatisticsBlock& block : blocks)
                for (const StatisticsGroup& group : block.groups)
                    outcome.referenceMatches += group.reference.has_value();
            workbook.writeStatistics(blocks);
            ReportsSummary summary;
            // A whole workspace: its sessions are complete, so none is joined to another.
            summary.add(workspace, false);
            std::vector<CriteriaEntry> entries =
                criteriaEntries(summary, request, type, outcome.reports, filteredOut);
            // Comes after the matches were counted, because one of these entries shows
            // outcome.referenceMatches.
            addSurveyEntries(entries, request, outcome, blocks);
            workbook.writeCriteria(entries);
        }
        written = workbook.close(error);
    }
    // The comma runs the rename and then tests its error code, and "or" skips both when the
    // writing failed, so an unfinished file does not replace the target. The message is set here
    // only for a failed rename; a failed close was given error itself.
    if (!written || (std::filesystem::rename(temporary, target, ignored), ignored)) {
        if (written && error)
            *error = "cannot write " + request.outputFile;
        return false;
    }
    outcome.rows = done;
    return true;
}

namespace {

// What an export of reports in parts learns of them by study: the statistics and the
// summary of the Criteria sheet; with the configuration and reference levels it read.
struct PartsSurvey {
    // Kept for the whole export, because the writing pass takes its displayed columns from it by
    // reference.
    AppConfig config;
    ExportRequest configured;
    ReferenceLevels levels;
    std::vector<StatisticsBlock> blocks;
    ReportsSummary summary;
    int filteredOut = 0;
};

// The common start of both exports of parts: the configuration, then every part by study.
bool surveyParts(const ExportRequest& request, SrType type, const ReportParts& byStudy, PartsSurvey& survey,
                 ExportResult& outcome, std::string* error) {
    // Clears the outcome, so a caller has to fill in its own fields after this call and not
    // before.
    outcome = ExportResult();
    if (request.outputFile.empty())
        return fail(error, "no output file given");
    if (request.format == ExportFormat::Csv && request.layout == ExportTemplate::Survey)
        return fail(error, "the survey template is a workbook: it has no CSV form");
    outcome.configLoaded =
        survey.config.load(request.configFile.empty() ? AppConfig::defaultPath() : request.configFile);
    // Has to follow the loading of the configuration, which may select a type of its own. The
    // caller's TypeRestorer undoes both.
    SelectSrType(type);
    outcome.type = type;
    survey.configured = configuredRequest(request, survey.config);
    const ExportRequest& configured = survey.configured;
    if (!configured.referenceLevels.empty() && !survey.levels.load(configured.referenceLevels, error))
        return false;
    for (const auto& [pattern, examination] : configured.referenceMatches)
        survey.levels.addPattern(pattern, examination);

    // Only the statistics' values and the summary outlive a part.
    const AttributeList& displayed = survey.config.columnsOf(type);
    // Runs once per part. The tables live only for this call; what stays is added up: 300 reports
    // with 2 of test patients, then 200 with none, give 498 reports and 2 left out. The filter
    // comes first, so that the later steps do not see rejected reports.
    const auto take = [&](Workspace& part) {
        if (configured.criteria)
            survey.filteredOut += filterWorkspace(part, *configured.criteria);
        const DoseTables tables(part, type, displayed, configured.survey.units, configured.testPatients);
        outcome.testPatientReports += tables.testPatientReports();
        outcome.reports += part.rowCount() - tables.testPatientReports();
        DoseStatistics::merge(survey.blocks,
                              DoseStatistics::collect(tables.reports(), type, configured.survey));
        // The first part that brings sessions gives the summary its entries. From then on a part
        // counts as a continuation of the last session, so its reports are added there and its
        // criteria are not listed again.
        survey.summary.add(part, !survey.summary.sessions.empty());
        dropMessages();
    };
    if (!byStudy(take, error))
        return false;
    outcome.filteredOut = survey.filteredOut;
    // The test patients were already subtracted from reports here, so both counts are needed to
    // tell "nothing read" from "test patients only", which is let through as in ExportWorkspace.
    if (outcome.reports == 0 && outcome.testPatientReports == 0)
        return fail(error, survey.filteredOut > 0
                               ? "no dose report to export: all " + std::to_string(survey.filteredOut) +
                                     " filtered out by the criteria"
                               : "no dose report to export: no reports in " + request.sourceName);
    // Levels are looked up after the last part: until then merging can still change the blocks and
    // their groups.
    survey.levels.apply(survey.blocks);
    for (const StatisticsBlock& block : survey.blocks)
        for (const StatisticsGroup& group : block.groups)
            outcome.referenceMatches += group.reference.has_value();
    return true;
}

// The sheets of rows of the template, as ExportWorkspace chooses them.
std::vector<ExportTable> sheetsOf(const DoseTables& tables, const ExportRequest& request) {
    // The result depends on the type and the request alone, not on the reports. The export in
    // parts relies on that: sheet i of one part is sheet i of the next.
    std::vector<ExportTable> sheets;
    if (request.layout == ExportTemplate::Survey)
        return sheets;
    if (tables.type() == SrType::Ct && request.layout == ExportTemplate::Summary)
        sheets.push_back(tables.summary());
    else
        sheets.push_back(tables.details());
    if (tables.type() != SrType::Ct && request.format == ExportFormat::Xlsx)
        sheets.push_back(tables.accumulated());
    return sheets;
}

// Writes the workbook through a temporary file beside the target (a link stays a link);
// write fills it; when it fails (false with the reason) the target stays as it was.
bool writeWorkbookFile(const std::string& outputFile, bool constantMemory,
                       const std::function<bool(WorkbookWriter&, std::string*)>& write, std::string* error) {
    // Takes the same steps as the end of ExportWorkspace, with the content left to a callback. The
    // callback runs only if the workbook opened, and close decides the outcome for one that did
    // not.
    std::error_code ignored;
    std::string target = outputFile;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ignored))) {
        target = std::filesystem::weakly_canonical(target, ignored).string();
        if (ignored)
            return fail(error, "cannot follow the link " + outputFile);
    }
    int handle = -1;
    const std::string temporary = temporaryBeside(target, handle);
    if (temporary.empty())
        return fail(error, "cannot create a file beside " + outputFile);
    const TemporaryFiles::Scoped partial(temporary, handle);
    bool written = false;
    {
        WorkbookWriter workbook(temporary, constantMemory);
        // A callback that gives false has to set the reason itself. Leaving here skips the rename,
        // and the scoped guard removes the partial file.
        if (workbook.isOpen() && !write(workbook, error))
            return false;
        written = workbook.close(error);
    }
    if (!written || (std::filesystem::rename(temporary, target, ignored), ignored)) {
        if (written && error)
            *error = "cannot write " + outputFile;
        return false;
    }
    return true;
}

void writeStatisticsAndCriteria(WorkbookWriter& workbook, const PartsSurvey& survey, SrType type,
                                ExportResult& outcome) {
    // The outcome must be complete but for its rows by now: the entries show its reports, test
    // patients and reference matches.
    workbook.writeStatistics(survey.blocks);
    std::vector<CriteriaEntry> entries =
        criteriaEntries(survey.summary, survey.configured, type, outcome.reports, survey.filteredOut);
    addSurveyEntries(entries, survey.configured, outcome, survey.blocks);
    workbook.writeCriteria(entries);
}

} // namespace

bool ExportSurveyInParts(const ExportRequest& request, SrType type, const ReportParts& parts,
                         std::string* error, ExportResult* result) {
    ExportResult local;
    ExportResult& outcome = result ? *result : local;
    const TypeRestorer restorer;
    // Whatever layout was asked for, the copy asks for the survey, so surveyParts refuses CSV and
    // the Criteria sheet names the right template. Without sheets of rows one reading of the parts
    // is enough, and the workbook needs no constant-memory mode.
    ExportRequest survey = request;
    survey.layout = ExportTemplate::Survey;
    PartsSurvey surveyed;
    if (!surveyParts(survey, type, parts, surveyed, outcome, error))
        return false;
    return writeWorkbookFile(
        request.outputFile, false,
        [&](WorkbookWriter& workbook, std::string*) {
            writeStatisticsAndCriteria(workbook, surveyed, type, outcome);
            return true;
        },
        error);
}

bool ExportInParts(const ExportRequest& request, SrType type, const ReportParts& byStudy,
                   const ReportParts& inOrder, std::string* error, ExportResult* result) {
    // A survey has no sheets of rows, so inOrder is not read for it. This comes before the
    // restorer, as the function called makes its own.
    if (request.layout == ExportTemplate::Survey)
        return ExportSurveyInParts(request, type, byStudy, error, result);
    ExportResult local;
    ExportResult& outcome = result ? *result : local;
    const TypeRestorer restorer;
    PartsSurvey survey;
    if (!surveyParts(request, type, byStudy, survey, outcome, error))
        return false;
    const ExportRequest& configured = survey.configured;
    const AttributeList& displayed = survey.config.columnsOf(type);

    // Each part's tables, numbered on from the parts before; the criteria and test patients
    // leave out what they left out above.
    struct Sheet {
        // What is known of one sheet across the parts. The first pass fills the columns, the total
        // rows and the rows per part; the writing pass then uses them, and for a workbook also the
        // sheet's handle and the count of rows written so far.
        std::string name;
        std::vector<ExportColumn> columns;
        long long rows = 0;
        std::vector<long long> rowsOfPart;
        lxw_worksheet* handle = nullptr;
        long long written = 0;
    };
    std::vector<Sheet> sheets;
    // Both passes go through this, so they filter, number and build tables alike. inOrder has to
    // give the same parts in the same order each time, since the second pass looks up row counts
    // by the part's index. The counters start anew with each pass: after a first part of 40
    // reports the next is numbered from 41 both times.
    const auto eachPart =
        [&](const std::function<void(std::vector<ExportTable> & tables, std::size_t part)>& use,
            std::string* why) {
            std::size_t numbered = 0;
            std::size_t index = 0;
            return inOrder(
                [&](Workspace& part) {
                    if (configured.criteria)
                        filterWorkspace(part, *configured.criteria);
                    DoseTables tables(part, type, displayed, configured.survey.units,
                                      configured.testPatients);
                    tables.numberReportsFrom(numbered + 1);
                    numbered += tables.reports().size();
                    std::vector<ExportTable> made = sheetsOf(tables, configured);
                    use(made, index++);
                    dropMessages();
                },
                why);
        };
    // The columns' units and widths, and the rows, over every part.
    const bool surveyed = eachPart(
        [&](std::vector<ExportTable>& tables, std::size_t) {
            // The first part fixes how many sheets there are; later parts are matched to them by
            // position.
            if (sheets.empty())
                sheets.resize(tables.size());
            for (std::size_t i = 0; i < tables.size(); ++i) {
                tables[i].survey();
                Sheet& sheet = sheets[i];
                // The first part's columns are copied with what they observed, and those of later
                // parts are merged in. Merging has to follow the order of the parts, because the
                // first value with a known unit can decide the unit of a whole column.
                if (sheet.columns.empty()) {
                    sheet.name = tables[i].sheetName();
                    sheet.columns = tables[i].columns();
                } else
                    for (std::size_t c = 0; c < sheet.columns.size(); ++c)
                        sheet.columns[c].merge(tables[i].columns()[c]);
                sheet.rows += tables[i].rowCount();
                // A part without rows adds a 0 too, which keeps this list in step with the part's
                // index.
                sheet.rowsOfPart.push_back(tables[i].rowCount());
            }
        },
        error);
    if (!surveyed)
        return false;

    long long total = 0;
    for (const Sheet& sheet : sheets)
        total += configured.format == ExportFormat::Xlsx ? std::min(sheet.rows, configured.maxRowsPerSheet)
                                                         : sheet.rows;
    long long done = 0;
    const auto onRow = [&]() {
        ++done;
        if (configured.progress && (done % 4096 == 0 || done == total))
            configured.progress(done, total);
    };
    bool partsRead = true;
    std::string partsError;
    if (configured.format == ExportFormat::Csv) {
        // One table whose rows are those of every part, read again in order.
        const Sheet& sheet = sheets.front();
        // The table claims a single report, so its rows form one range that cannot be shared out
        // among threads, and the generator ignores the range it is given. Asking for rows reads
        // the parts again from the start. The columns are those merged over the parts, so units
        // and headings hold for the whole file.
        ExportTable whole(
            "", sheet.columns, 1, [&](std::size_t, std::size_t, const ExportTable::RowSink& sink) {
                bool going = true;
                partsRead = eachPart(
                    [&](std::vector<ExportTable>& tables, std::size_t part) {
                        // The callback cannot stop the reading of parts, so once the sink has
                        // refused a row the remaining parts are passed over without giving theirs.
                        if (!going)
                            return;
                        // Without this the part would have columns that observed nothing and a row
                        // count of 0; it gets the merged columns and its own count from the first
                        // pass.
                        tables.front().adoptSurvey(sheet.columns, sheet.rowsOfPart[part]);
                        going = tables.front().forEachRow(0, tables.front().reportCount(), sink);
                    },
                    &partsError);
                return going && partsRead;
            });
        if (!CsvWriter::write(whole, configured.outputFile, onRow, error))
            return partsRead || fail(error, partsError);
        outcome.rows = done;
        return true;
    }

    outcome.constantMemory = total > configured.constantMemoryRows;
    const bool written = writeWorkbookFile(
        configured.outputFile, outcome.constantMemory,
        [&](WorkbookWriter& workbook, std::string* why) {
            for (Sheet& sheet : sheets) {
                // Tables are begun before a part is read, with their full row count cut to the
                // limit, because one part holds rows for several sheets.
                sheet.handle = workbook.beginTable(sheet.name, sheet.columns,
                                                   std::min(sheet.rows, configured.maxRowsPerSheet));
                if (sheet.rows > configured.maxRowsPerSheet && !outcome.truncated) {
                    outcome.truncated = true;
                    outcome.truncatedSheet = sheet.name;
                    outcome.truncatedRowCount = sheet.rows;
                }
            }
            // Each sheet's rows stay in order while the parts fill them side by side.
            partsRead = eachPart(
                [&](std::vector<ExportTable>& tables, std::size_t part) {
                    for (std::size_t i = 0; i < tables.size(); ++i) {
                        Sheet& sheet = sheets[i];
                        // A sheet that could not be begun has no handle; its rows are passed over
                        // and the other sheets go on.
                        if (!sheet.handle)
                            continue;
                        tables[i].adoptSurvey(sheet.columns, sheet.rowsOfPart[part]);
                        // The running count is both where this part's rows continue and what the
                        // limit is measured against: with a limit of 500 and 300 rows written, a
                        // part of 400 rows can add 200.
                        sheet.written += workbook.writeRows(sheet.handle, tables[i], sheet.written,
                                                            configured.maxRowsPerSheet, onRow);
                    }
                },
                why);
            // A part that could not be read ends the workbook here, with the reason already in
            // why, so no target appears that lacks rows.
            if (!partsRead)
                return false;
            writeStatisticsAndCriteria(workbook, survey, type, outcome);
            return true;
        },
        error);
    if (!written)
        return false;
    outcome.rows = done;
    return true;
}
