// The spreadsheet export: a dose-report file (and the configured columns)
// turned into an xlsx workbook or a CSV file for dose review and local
// reference levels. Runs in velora-cli, never inside the window.
#pragma once

#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "export/DoseStatistics.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Survey: the Statistics and Criteria sheets only.
enum class ExportTemplate { Summary, Details, Survey };
enum class ExportFormat { Xlsx, Csv };

// Data rows a sheet holds below its heading row.
inline constexpr long long kMaxSheetRows = 1048575;

struct ExportRequest {
    std::string reportFile; // the dose-report XML file
    std::string configFile; // empty: AppConfig::defaultPath()
    std::string outputFile;
    ExportTemplate layout = ExportTemplate::Summary; // CT only
    ExportFormat format = ExportFormat::Xlsx;
    // Named on the Criteria sheet as the source; empty: the report file's name.
    std::string sourceName;
    // Reports of the file these reject are left out; shown on the Criteria sheet.
    std::optional<QueryCriteria> criteria;
    long long maxRowsPerSheet = kMaxSheetRows;
    // The units, exclusions and bands of the sheets and statistics;
    // ExportSpreadsheet takes those of the configuration.
    SurveyOptions survey;
    // Reports of patients whose ID matches one of these patterns are left out.
    std::vector<std::string> testPatients;
    // A reference-level CSV file; ExportSpreadsheet takes the configured one
    // when this is empty. With its group patterns (pattern, examination).
    std::string referenceLevels;
    std::vector<std::pair<std::string, std::string>> referenceMatches;
    // Groupings asked for here besides those of the configuration.
    bool byScanner = false;
    bool byAge = false;
    // Workbooks with more data rows are written in constant-memory mode.
    long long constantMemoryRows = 10000;
    // The sheets' rows written cell by cell through libxlsxwriter instead of
    // made in deflated blocks on several threads: slower, and the same
    // workbook, which is what it is kept to show.
    bool libraryRows = false;
    // Called now and then with the data rows written and the total.
    std::function<void(long long done, long long total)> progress;
};

struct ExportResult {
    SrType type = SrType::None;
    int reports = 0;
    int filteredOut = 0;       // reports of the file the request's criteria rejected
    long long rows = 0;        // data rows written, every sheet of rows together
    bool configLoaded = false; // false: the whole dictionary stood in for the displayed columns
    bool constantMemory = false;
    // A sheet had more rows than maxRowsPerSheet and was cut after that many.
    bool truncated = false;
    std::string truncatedSheet;
    long long truncatedRowCount = 0; // the rows that sheet would have held
    int testPatientReports = 0;      // left out as test patients
    int referenceMatches = 0;        // statistics groups given a reference level
};

// Loads the configuration (a missing file gives the whole dictionary as
// columns), selects the report type the file declares, reads the file into a
// workspace of its own and writes the output through a temporary file beside
// it, then selects the previous report type again. Sheets:
//   CT Summary: "Summary" (a row per report), "Statistics", "Criteria";
//   CT Details: "Details" (a row per event line), "Statistics", "Criteria";
//   projection, mammography: "Details", "Accumulated" (a row per record),
//   "Statistics", "Criteria".
// CSV holds the Summary or Details rows only, without a row limit. True
// when the output was written, also when a sheet was cut (see the result);
// false with a one-line reason, also when no report is left to export
// (nothing is written then).
bool ExportSpreadsheet(const ExportRequest& request, std::string* error, ExportResult* result = nullptr);

class AttributeList;
class Workspace;

// Hands every part of the reports, each in a workspace of its own, to take, one after
// another; false with the reason when the source failed.
using ReportParts = std::function<bool(const std::function<void(Workspace& part)>& take, std::string* error)>;
// The survey workbook (Statistics and Criteria) of reports that arrive in parts, for a source
// too large to hold whole (the registry): only the statistics' values outlive a part, so the
// memory follows the number of dose values, not of reports. No study may span two parts. The
// workbook is the one ExportSpreadsheet writes with the survey template over all the parts'
// reports as one session; request.reportFile is not read (sourceName names the source).
bool ExportSurveyInParts(const ExportRequest& request, SrType type, const ReportParts& parts,
                         std::string* error, ExportResult* result = nullptr);
// Any template and format from reports that arrive in parts, as ExportSpreadsheet writes it
// over all of them as one session: byStudy (no study spans two parts) gives the statistics,
// inOrder (the reports in the order of the session, in parts of any size) the rows; inOrder
// is read twice, once for the columns' units and widths, once to write. Memory follows the
// parts and the number of dose values, not the number of reports.
bool ExportInParts(const ExportRequest& request, SrType type, const ReportParts& byStudy,
                   const ReportParts& inOrder, std::string* error, ExportResult* result = nullptr);

// The writing half of ExportSpreadsheet, for a workspace already read with
// the type current: request.reportFile only names the source.
// filteredOut: the reports left out before, for the Criteria sheet. An empty
// workspace is refused without writing anything.
bool ExportWorkspace(const Workspace& workspace, SrType type, const AttributeList& displayed,
                     const ExportRequest& request, std::string* error, ExportResult* result = nullptr,
                     int filteredOut = 0);
