// The exported workbooks as a spreadsheet reader sees them: openpyxl reads
// them back (read_workbook.py), and the sheets are compared with the
// reports the same dose-report file gives when read here.
#include "SrPresets.h"
#include "SrWriter.h"
#include "TestSupport.h"

#include "SrPresets.h"
#include "SrWriter.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "export/DoseStatistics.h"
#include "export/ExportColumn.h"
#include "export/ReferenceLevels.h"
#include "export/SpreadsheetExport.h"
#include "model/CreateDoseReport.h"
#include "model/EventDoseReport.h"
#include "model/ProjectionDoseReport.h"
#include "shell/MsgCenter.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"

#include "SrPresets.h"
#include "SrWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One cell as the reader script printed it. The value stays text whatever the type, so a test can
// either compare the exact written form, such as "1.0" for a whole number, or turn it into a
// double with numberOf. The last three fields keep their defaults when the dump line carries no
// style fields.
struct Cell {
    std::string type; // n, d, t, dt, s
    std::string value;
    std::string format; // number format; empty for CSV
    std::string align;  // horizontal alignment
    int indent = 0;
};

// One sheet rebuilt from the dump. Columns and rows count from 1, as in a spreadsheet, so 0 is
// free to mean "not found" in the look-ups below, and a look-up at column 0 or row 0 simply finds
// no cell in turn.
struct Sheet {
    // Keyed by row, then column, so iterating goes along row 1 first, then row 2, and so on;
    // lastRow and column rely on that order. A cell the dump does not mention has no key, which
    // lets tests tell an absent cell from one that holds an empty text.
    std::map<std::pair<int, int>, Cell> cells;
    std::string freeze;
    std::string filter;
    int charts = 0;
    std::vector<std::string> print;           // orientation, fit width, fit height, title rows
    std::vector<std::string> conditionals;    // "range formula"
    std::vector<int> breaks;                  // manual page breaks: the first rows of pages 2, 3...
    std::vector<std::pair<int, int>> anchors; // the first and last row of each chart
    // The greatest key has the greatest row, whatever its column. An empty sheet gives 0, so loops
    // that run from row 1 or 2 up to lastRow() do nothing on it.
    int lastRow() const { return cells.empty() ? 0 : cells.rbegin()->first.first; }
    // The pointer refers into this sheet's map, so the Sheet must outlive it. That is why tests
    // copy a sheet out of the temporary workbook readWorkbook returns, or keep the whole Workbook
    // in a local variable, before they take cells from it.
    const Cell* at(int row, int column) const {
        auto it = cells.find({row, column});
        return it == cells.end() ? nullptr : &it->second;
    }
    // The 1-based column whose heading (row 1) is or starts with the label and a unit.
    int column(const std::string& label) const {
        // The blank and parenthesis in the prefix keep longer labels apart: "Dose RP" finds "Dose
        // RP (mGy)" but not "Dose RP Total (mGy)". Where a quantity has two columns, the numbers
        // and the "(as stored)" one to their right, the left one is met first, so the result is
        // the numeric column and the result plus 1 is its neighbour.
        for (const auto& [where, cell] : cells)
            if (where.first == 1 && (cell.value == label || cell.value.rfind(label + " (", 0) == 0))
                return where.second;
        return 0;
    }
    // Gives an empty string for a missing heading, column 0 included. A test can therefore write
    // heading(column("X")) and gets a failed comparison, not a null pointer, when the column is
    // not there.
    std::string heading(int column) const {
        const Cell* cell = at(1, column);
        return cell ? cell->value : std::string();
    }
    // The first row whose cell in the column holds the text.
    int rowWith(int column, const std::string& text, int from = 1) const {
        // The match is on the whole text. Since a label can occur in several blocks or sections of
        // a sheet, callers pass the row of the section they mean as the start and get the first
        // hit from there on; 0 means there was none.
        for (int row = from; row <= lastRow(); ++row)
            if (const Cell* cell = at(row, column); cell && cell->value == text)
                return row;
        return 0;
    }
};

// The map sorts sheets by name, which loses their order in the file; the separate list keeps the
// order of the tabs, so that a test can compare it with the expected one.
struct Workbook {
    std::vector<std::string> order;
    std::map<std::string, Sheet> sheets;
};

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is; without the
        // length check the next step would look past the last character.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Advancing the index here takes both characters of the pair at once. Otherwise the second
        // backslash of an escaped backslash would start a new escape, and a literal backslash
        // followed by n would turn into a line end.
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Splits a dump line at its tabs and keeps empty fields, also at the end. An empty line gives no
// fields, so parseDump passes over it.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    // getline reports no field after a final tab, so the empty last field is added by hand. A cell
    // line whose value is empty would otherwise come out with five fields, fail the check for six
    // in parseDump and vanish from the sheet.
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// Turns the reader's output into a Workbook. The first field of a line names its kind and the
// second the sheet it belongs to. The field count is tested before a field is used, and a line
// that is too short or of an unknown kind is skipped without a failure, so a missing detail shows
// up later as an empty field or absent cell.
Workbook parseDump(const std::string& text) {
    Workbook book;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = split(line);
        if (f.size() >= 2 && f[0] == "sheet") {
            book.order.push_back(f[1]);
            // Indexing alone creates the entry. A sheet without cells is thus still present in the
            // map, and book.sheets.at(name) does not throw for it.
            book.sheets[f[1]];
        } else if (f.size() >= 3 && f[0] == "freeze") {
            book.sheets[f[1]].freeze = f[2];
        } else if (f.size() >= 3 && f[0] == "filter") {
            book.sheets[f[1]].filter = f[2];
        } else if (f.size() >= 3 && f[0] == "chart") {
            book.sheets[f[1]].charts = std::atoi(f[2].c_str());
        } else if (f.size() >= 5 && f[0] == "print") {
            // Takes everything after the sheet's name. Because split keeps a trailing empty field,
            // a sheet without title rows gives four entries with "" as the last, which is what the
            // print checks compare with.
            book.sheets[f[1]].print.assign(f.begin() + 2, f.end());
        } else if (f.size() >= 2 && f[0] == "breaks") {
            // The break rows come as one comma-separated field: "30,58" gives 30 and 58. A sheet
            // without breaks may lack the field; the stream is then empty and the loop adds
            // nothing.
            std::stringstream rows(f.size() >= 3 ? f[2] : "");
            for (std::string row; std::getline(rows, row, ',');)
                book.sheets[f[1]].breaks.push_back(std::atoi(row.c_str()));
        } else if (f.size() >= 4 && f[0] == "anchor") {
            book.sheets[f[1]].anchors.emplace_back(std::atoi(f[2].c_str()), std::atoi(f[3].c_str()));
        } else if (f.size() >= 4 && f[0] == "conditional") {
            // Range and formula are joined by one blank, and the formula alone is unescaped. Tests
            // search this text for the part of the formula they need.
            book.sheets[f[1]].conditionals.push_back(f[2] + " " + unescape(f[3]));
        } else if (f.size() >= 6 && f[0] == "cell") {
            // Field 2 is the row, 3 the column, 4 the type and 5 the value. The three style fields
            // are read when the line has all nine, so a shorter cell line is still accepted.
            Cell cell{f[4], unescape(f[5]), "", "", 0};
            if (f.size() >= 9) {
                cell.format = unescape(f[6]);
                cell.align = f[7];
                cell.indent = std::atoi(f[8].c_str());
            }
            book.sheets[f[1]].cells[{std::atoi(f[2].c_str()), std::atoi(f[3].c_str())}] = cell;
        }
    }
    return book;
}

// Finds out whether workbooks can be read back on this machine: the interpreter must be
// executable, and it must manage to import openpyxl. The reason is written to the argument when
// the answer is no; otherwise the argument is left alone.
bool haveReader(std::string& why) {
    if (::access(VELORA_PYTHON, X_OK) != 0) {
        why = VELORA_PYTHON " is missing";
        return false;
    }
    // Running the import is the real test, since an interpreter that exists may still lack the
    // module.
    if (testsupport::runCommand(std::string(VELORA_PYTHON) + " -c 'import openpyxl'").status != 0) {
        why = "python3-openpyxl is missing";
        return false;
    }
    return true;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// expand inside the test body to end the test. The do-while makes it a single statement and keeps
// the variable "why" out of the test's scope. Tests call it first, before they do any work.
#define REQUIRE_READER()                                                                                     \
    do {                                                                                                     \
        std::string why;                                                                                     \
        if (!haveReader(why))                                                                                \
            GTEST_SKIP() << why;                                                                             \
    } while (0)

// Runs the reader script on the workbook and parses what it prints. The path is put in single
// quotes for the shell, so blanks in it do no harm.
Workbook readWorkbook(const fs::path& path) {
    const auto run = testsupport::runCommand(std::string(VELORA_PYTHON) + " " VELORA_READ_WORKBOOK " '" +
                                             path.string() + "'");
    // A failed run is recorded and the function goes on, since an ASSERT cannot be used in a
    // function that returns a value. The caller then gets whatever was printed, possibly a
    // workbook without sheets.
    EXPECT_EQ(run.status, 0) << "openpyxl could not read " << path;
    return parseDump(run.out);
}

Sheet readCsv(const fs::path& path) {
    const auto run = testsupport::runCommand(std::string(VELORA_PYTHON) +
                                             " " VELORA_READ_WORKBOOK " --csv '" + path.string() + "'");
    EXPECT_EQ(run.status, 0);
    // The script gives a CSV file one sheet, named "csv". Indexing returns an empty sheet when
    // nothing was printed, so the caller's checks fail on missing cells and nothing is thrown
    // here.
    return parseDump(run.out).sheets["csv"];
}

// Empties the message centre after an import, save or read, so that the messages of one step are
// not still waiting when the next begins. There may be no centre yet, hence the test for null.
void drain() {
    if (MsgCenter* center = MsgCenter::instance())
        center->clear();
}

// The corpus files of one modality imported and saved as a dose-report file.
fs::path importedFile(const testsupport::ScratchDir& dir, SrType type,
                      const std::vector<std::string>& prefixes) {
    // A file is taken when its name begins with one of the prefixes; rfind with position 0 looks
    // at the very start and nowhere else. A name that fitted two prefixes would be listed twice,
    // so the prefixes of one call must exclude each other, as "RF-", "DX-" and "Dual-" do.
    std::vector<std::string> files;
    for (const fs::path& file : testsupport::allRdsrFiles())
        for (const std::string& prefix : prefixes)
            if (file.filename().string().rfind(prefix, 0) == 0)
                files.push_back(file.string());
    // The current report type is state shared by the whole program, not a property of the
    // workspace. It is selected before the workspace is made and the files are imported, and put
    // back to CT before returning.
    SelectSrType(type);
    SessionManager workspace;
    EXPECT_TRUE(ImportSrFiles(files, QueryCriteria(), workspace));
    drain();
    // Guards against an empty corpus or a wrong prefix: without reports the comparisons that
    // follow would pass on nothing.
    EXPECT_GT(workspace.rowCount(), 0);
    // The name is fixed, so two calls with the same folder overwrite each other's file. A test
    // that needs several modalities at once gives each its own ScratchDir.
    fs::path path = dir / "reports.xml";
    EXPECT_TRUE(SaveDoseReportFile(path.string(), workspace));
    drain();
    SelectSrType(SrType::Ct);
    return path;
}

// An export of the file into the folder, with no configuration file: every column shows.
ExportRequest requestFor(const fs::path& reportFile, const testsupport::ScratchDir& dir,
                         const std::string& output) {
    // Layout and format are left at their defaults. With those the tests find a Summary sheet for
    // CT files and Details with Accumulated for projection X-ray; a test that needs a certain
    // template sets request.layout itself.
    ExportRequest request;
    request.reportFile = reportFile.string();
    // The name is one the tests do not create, so the export runs without a configuration. Tests
    // that want one replace this path with that of configWith or of a file they wrote.
    request.configFile = (dir / "none.xml").string();
    request.outputFile = (dir / output).string();
    return request;
}

// The reports of the file as read here, for comparison.
struct Reports {
    // Owns the sessions and reports that the list below points into. The pointers are good for as
    // long as this object lives, so tests keep the Reports in a local variable while they use its
    // list.
    SessionManager workspace;
    // The reports in file order, session by session. The index plus 1 is the number the export
    // writes into its "Report" column, which is how sheet rows are matched with reports.
    std::vector<const DoseReport*> list;
    Reports(const fs::path& path, SrType type) {
        // The type stays selected until the destructor runs, so a test that checks the current
        // type after an export has to do so before it builds a Reports.
        SelectSrType(type);
        EXPECT_TRUE(ReadDoseReportFile(path.string(), workspace));
        drain();
        for (const auto& session : workspace.sessions())
            for (const auto& report : session->reports())
                list.push_back(report.get());
    }
    ~Reports() { SelectSrType(SrType::Ct); }
};

// The report must be one that holds events, as the reports of the three modalities tested here do.
// The reference is to the report's own rows and is good while the report lives.
const std::vector<DoseRow>& rowsOf(const DoseReport* report) {
    return dynamic_cast<const EventDoseReport*>(report)->Rows();
}

// Finds a dictionary entry by its exact label, capitals included. An unknown label adds a failure
// that names it and gives null, so a misspelt label in a test's table is easy to trace.
const DoseAttribute* entry(SrType type, const char* label) {
    for (const DoseAttribute& attribute : DictionaryOf(type))
        if (std::strcmp(attribute.GetLabel(), label) == 0)
            return &attribute;
    ADD_FAILURE() << "no entry " << label;
    return nullptr;
}

// A value that is absent and one that is empty both come back as "". The tests treat the two
// alike: no cell is expected for either.
std::string valueOf(const ValueMap& map, const DoseAttribute* attribute) {
    const char* value = map.Find(attribute->GetKey());
    return value ? value : "";
}

// A configuration whose displayed columns of the type are these, in this order.
fs::path configWith(const testsupport::ScratchDir& dir, SrType type, const std::vector<const char*>& labels) {
    // Writes a configuration into the scratch folder and returns its path. The file name is fixed,
    // so a second call for the same folder works on the file of the first.
    fs::path path = dir / "velora_conf.xml";
    AppConfig config;
    // In a fresh folder there is no file yet, so the result is not checked; the load also ties the
    // object to the path that save() writes to below.
    config.load(path.string());
    AttributeList columns;
    columns.SetSrType(type);
    for (const char* label : labels)
        columns.Add(entry(type, label));
    EXPECT_TRUE(config.setColumns(type, columns));
    EXPECT_TRUE(config.save());
    SelectSrType(SrType::Ct);
    return path;
}

// strtod stops at the first character that cannot belong to a number, so the same helper reads a
// sheet's "12.5" and a stored "12.5 mGy". A text that does not begin with a number gives 0, and so
// does an empty one; callers that must tell these from a real zero check the text first.
double numberOf(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

// A statistics block: its title row, what it says it left out, its heading
// row and the row of each group.
struct BlockRows {
    // Row numbers in the Statistics sheet. A title of 0 says the block was not found; the heading
    // is then 0 and the groups are empty too, which expectGroupFigures turns into a failure.
    int title = 0;
    std::string notes;
    int heading = 0;
    std::map<std::string, int> groups;
};

// Finds a block by its title and works out its rows. With the title in row 10 and "Mean" in column
// 3 of row 11, the heading is row 11 and the groups start in row 12. With a note about left-out
// values in row 11, the heading is row 12 and the groups start in row 13.
BlockRows blockTitled(const Sheet& statistics, const std::string& title) {
    BlockRows block;
    block.title = statistics.rowWith(1, title);
    if (block.title == 0)
        return block;
    block.heading = block.title + 1;
    // "Mean" in the third column marks the heading row. When it is not directly below the title,
    // the row there is taken as the note, its first cell is kept as the text, and the heading is
    // expected one row further down.
    if (const Cell* next = statistics.at(block.heading, 3); !next || next->value != "Mean") {
        block.notes = statistics.at(block.heading, 1) ? statistics.at(block.heading, 1)->value : "";
        ++block.heading;
    }
    // Groups run until a row lacks a name or a count in column 2. A blank row ends the block, and
    // so does a row holding just a title, so the groups of the next block are not collected with
    // this one.
    for (int row = block.heading + 1; row <= statistics.lastRow(); ++row) {
        const Cell* name = statistics.at(row, 1);
        if (!name || !statistics.at(row, 2))
            break;
        block.groups[name->value] = row;
    }
    return block;
}

// A stored value in a heading's unit, with factors written here from the
// units' definitions, apart from the program's unit table.
double inUnit(const std::string& stored, const std::string& unit) {
    // The key is the stored unit and the heading's unit together, since a stored unit can be
    // wanted in two headings: 12.5 dGy.cm2 is 1.25 in Gy·cm² (times 0.1) and 125 in µGy·m² (times
    // 10). The literals are broken before "cm" because a hexadecimal escape takes as many hex
    // digits as follow it, and c is one; before m no break is needed.
    static const std::map<std::pair<std::string, std::string>, double> kFactors = {
        {{"mGy", "mGy"}, 1},
        {{"Gy", "mGy"}, 1e3},
        {{"Gy", "Gy"}, 1},
        {{"mGy.cm", "mGy\xC2\xB7"
                    "cm"},
         1},
        {{"mGycm", "mGy\xC2\xB7"
                   "cm"},
         1},
        {{"Gy.m2", "Gy\xC2\xB7"
                   "cm\xC2\xB2"},
         1e4},
        {{"Gym2", "Gy\xC2\xB7"
                  "cm\xC2\xB2"},
         1e4},
        {{"dGy.cm2", "Gy\xC2\xB7"
                     "cm\xC2\xB2"},
         0.1},
        {{"dGy.cm2", "\xC2\xB5Gy\xC2\xB7m\xC2\xB2"}, 1e1},
        {{"Gy.m2", "\xC2\xB5Gy\xC2\xB7m\xC2\xB2"}, 1e6},
        {{"uA.s", "mAs"}, 1e-3},
        {{"uAs", "mAs"}, 1e-3},
        {{"ms", "s"}, 1e-3},
        {{"s", "s"}, 1},
        {{"kV", "kV"}, 1},
        {{"mm", "mm"}, 1},
    };
    // A stored value is a number, a blank and a unit. Without a blank the unit is empty, which the
    // table does not hold, so a bare number ends in a failure here and is not taken to be in the
    // heading's unit already.
    const std::size_t blank = stored.find(' ');
    const std::string from = blank == std::string::npos ? "" : stored.substr(blank + 1);
    const auto factor = kFactors.find({from, unit});
    // Both units are named so that a new spelling in the corpus can be added to the table at once.
    // NAN is returned along with the failure; it is near no number and unequal to zero, so a value
    // without a factor is not mistaken for a zero dose.
    EXPECT_NE(factor, kFactors.end()) << "no factor from '" << from << "' to '" << unit << "'";
    return factor == kFactors.end() ? NAN : numberOf(stored) * factor->second;
}

// The unit between the parentheses of a heading.
std::string unitOfHeading(const std::string& heading) {
    // Takes the last " (" and assumes the heading ends with ")". In "Mean CTDIvol (mGy)" it stands
    // at 12 of 18 characters, so 18 - 12 - 3 = 3 characters from position 14 give "mGy". A heading
    // without parentheses gives an empty unit.
    const std::size_t open = heading.rfind(" (");
    return open == std::string::npos ? "" : heading.substr(open + 2, heading.size() - open - 3);
}

// The tolerance is 1e-12 of the expected value, but no less than 1e-12. It allows for rounding
// when a factor is applied in another order and is far too small to hide a wrong unit: for 1590 it
// is about 1.6e-9.
void expectNumberNear(double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected)));
}

// Written for the test, apart from the exporter: sort, then interpolate at (n-1)p.
double excelPercentileInc(std::vector<double> values, double p) {
    // The values arrive as a copy, so sorting leaves the caller's group in its order. There must
    // be at least one value, since the size minus 1 is unsigned; the groups passed here come into
    // being with their first value.
    std::sort(values.begin(), values.end());
    // The rank counted from 0. For {10, 2} and p = 0.75 the sorted values are 2 and 10, the rank
    // is 1 x 0.75 = 0.75, its whole part picks 2, and 2 + 0.75 x (10 - 2) gives 8.
    const double h = static_cast<double>(values.size() - 1) * p;
    const auto lower = static_cast<std::size_t>(h);
    // At p = 1 the rank falls on the last value, and a single value has no neighbour above it
    // either. The value then stands in for its own neighbour and the interpolation adds nothing.
    const double upper = lower + 1 < values.size() ? values[lower + 1] : values[lower];
    return values[lower] + (h - static_cast<double>(lower)) * (upper - values[lower]);
}

// What the Details test needs to know about a modality: which files to import, which columns to
// configure and which of those to follow line by line. The checked columns must be among the
// configured ones, and so must "StudyDate", which the test looks up on each line.
struct ModalityCase {
    const char* name;
    SrType type;
    std::vector<std::string> prefixes;
    std::vector<const char*> columns; // the configured order
    const char* eventColumn;          // an Event-level text checked line by line
    const char* partColumn;           // an EventPart-level column checked line by line
    const char* measureColumn;        // an Event-level number with its unit
    const char* unitHeading;          // its heading
};

// The lists mix values of the study, the event and its parts with accumulated ones, so that the
// test sees how each level is laid out. "Dose RP Total" and mammography's "Laterality" are looked
// for on the Accumulated sheet. For mammography the dose serves both as the event column and as
// the measure.
const ModalityCase kModalities[] = {
    {"CT",
     SrType::Ct,
     {"CT-"},
     {"Acquisition Protocol", "Mean CTDIvol", "KVP", "StudyDate", "PatientID", "Start of X-ray Irradiation"},
     "Acquisition Protocol",
     "KVP",
     "Mean CTDIvol",
     "Mean CTDIvol (mGy)"},
    {"projection",
     SrType::ProjectionXray,
     {"RF-", "DX-"},
     {"DateTime Started", "Acquisition Protocol", "X-Ray Filter Material", "Dose RP", "StudyDate",
      "Dose RP Total"},
     "Acquisition Protocol",
     "X-Ray Filter Material",
     "Dose RP",
     "Dose RP (mGy)"},
    {"mammography",
     SrType::Mammography,
     {"MG-"},
     {"Average Glandular Dose", "X-Ray Filter Material", "StudyDate", "Laterality", "PatientID"},
     "Average Glandular Dose",
     "X-Ray Filter Material",
     "Average Glandular Dose",
     "Average Glandular Dose (mGy)"},
};

// Exports with configured columns, reads the same dose-report file again through Reports, and
// walks the reports and the sheet's rows side by side. Since the row counter is advanced by the
// reports alone, a row too many or too few shifts the comparison and is also caught by the
// last-row check.
TEST(ExportTest, DetailsHoldOneRowPerEventLineInTheConfiguredColumns) {
    REQUIRE_READER();
    for (const ModalityCase& c : kModalities) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        const fs::path xml = importedFile(dir, c.type, c.prefixes);
        ExportRequest request;
        request.reportFile = xml.string();
        request.configFile = configWith(dir, c.type, c.columns).string();
        request.outputFile = (dir / "out.xlsx").string();
        request.layout = ExportTemplate::Details;
        std::string error;
        ExportResult result;
        ASSERT_TRUE(ExportSpreadsheet(request, &error, &result)) << error;
        EXPECT_TRUE(result.configLoaded);
        EXPECT_EQ(GetCurrentSrType(), SrType::Ct) << "the previous type is current again";

        const Workbook book = readWorkbook(request.outputFile);
        const std::vector<std::string> expectedSheets =
            c.type == SrType::Ct
                ? std::vector<std::string>{"Details", "Statistics", "Criteria"}
                : std::vector<std::string>{"Details", "Accumulated", "Statistics", "Criteria"};
        EXPECT_EQ(book.order, expectedSheets);
        const Sheet& details = book.sheets.at("Details");
        EXPECT_EQ(details.freeze, "A2");
        EXPECT_EQ(details.filter.rfind("A1:", 0), 0u) << details.filter;

        // Headings: the numbers, then the configured columns in their order (projection and
        // mammography accumulated values go to their own sheet).
        std::vector<std::string> headings;
        // Headings stand without gaps from column 1, so the first missing one ends the list.
        for (int column = 1; details.at(1, column); ++column)
            headings.push_back(details.heading(column));
        // The two number columns come before the configured ones. CT has no Accumulated sheet and
        // keeps its accumulated columns in Details; for the other types they are dropped from the
        // expected headings here.
        std::vector<std::string> expectedLabels{"Report", "Event"};
        for (const char* label : c.columns)
            if (c.type == SrType::Ct || entry(c.type, label)->kind != AttributeKind::Accumulated)
                expectedLabels.push_back(label);
        // Fatal, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(headings.size(), expectedLabels.size());
        for (std::size_t i = 0; i < headings.size(); ++i)
            EXPECT_TRUE(headings[i] == expectedLabels[i] ||
                        headings[i].rfind(expectedLabels[i] + " (", 0) == 0)
                << headings[i];
        const int measure = details.column(c.measureColumn);
        EXPECT_EQ(details.heading(measure), c.unitHeading);

        const Reports reports(xml, c.type);
        const int eventColumn = details.column(c.eventColumn);
        const int partColumn = details.column(c.partColumn);
        const int dateColumn = details.column("StudyDate");
        const DoseAttribute* eventAttribute = entry(c.type, c.eventColumn);
        const DoseAttribute* partAttribute = entry(c.type, c.partColumn);
        const DoseAttribute* measureAttribute = entry(c.type, c.measureColumn);
        // Row 1 is the heading row. The counter is raised at the start of each line, so the first
        // line is compared with row 2 and the counter ends on the last row the sheet should have.
        int row = 1;
        std::size_t records = 0;
        for (std::size_t r = 0; r < reports.list.size(); ++r) {
            const std::vector<DoseRow>& rows = rowsOf(reports.list[r]);
            // Accumulated records are counted along the way for the row total at the end. A report
            // that is not of the projection class adds none.
            if (auto* projection = dynamic_cast<const ProjectionDoseReport*>(reports.list[r]))
                records += projection->AccumulatedRecords().size();
            for (std::size_t e = 0; e < rows.size(); ++e) {
                // An event takes one line per part and at least one. An event with three filters
                // takes three lines, one without parts still has its own line for the event's
                // values.
                const std::size_t lines = std::max<std::size_t>(rows[e].parts.size(), 1);
                for (std::size_t line = 0; line < lines; ++line) {
                    ++row;
                    SCOPED_TRACE("sheet row " + std::to_string(row));
                    ASSERT_TRUE(details.at(row, 1));
                    // Report numbers run through the whole file, event numbers start again at 1 in
                    // each report, and both are repeated on the further lines of an event.
                    EXPECT_EQ(numberOf(details.at(row, 1)->value), r + 1.0);
                    EXPECT_EQ(numberOf(details.at(row, 2)->value), e + 1.0);
                    const Cell* date = details.at(row, dateColumn);
                    ASSERT_TRUE(date);
                    EXPECT_EQ(date->type, "d") << "dates are date cells on every line";
                    const Cell* event = details.at(row, eventColumn);
                    const std::string expectedEvent =
                        line == 0 ? valueOf(rows[e].values, eventAttribute) : "";
                    // A value made of blanks alone counts as no value, as does an empty one, and
                    // must leave no cell. The same branch covers the second and later lines of an
                    // event, where the expected text was set to empty.
                    if (expectedEvent.find_first_not_of(' ') == std::string::npos)
                        EXPECT_EQ(event, nullptr) << "event values only on the first line";
                    else if (event && event->type == "n")
                        EXPECT_DOUBLE_EQ(numberOf(event->value), numberOf(expectedEvent));
                    else
                        EXPECT_TRUE(event && event->value == expectedEvent);
                    // A part's value belongs to the line with the part's index. On a line beyond
                    // the parts, as for an event that has none, the cell must be absent.
                    const Cell* part = details.at(row, partColumn);
                    const std::string expectedPart =
                        line < rows[e].parts.size() ? valueOf(rows[e].parts[line], partAttribute) : "";
                    if (expectedPart.empty())
                        EXPECT_EQ(part, nullptr);
                    else if (part && part->type == "n")
                        EXPECT_DOUBLE_EQ(numberOf(part->value), numberOf(expectedPart));
                    else
                        EXPECT_TRUE(part && part->value == expectedPart) << expectedPart;
                    // The measure is compared after conversion into the unit named in the heading,
                    // by the test's own factors. "0.0002 Gy" under "Dose RP (mGy)" must read 0.2.
                    const std::string dose = line == 0 ? valueOf(rows[e].values, measureAttribute) : "";
                    if (!dose.empty()) {
                        const Cell* cell = details.at(row, measure);
                        ASSERT_TRUE(cell);
                        EXPECT_EQ(cell->type, "n") << "numbers are numbers: " << dose;
                        expectNumberNear(numberOf(cell->value), inUnit(dose, unitOfHeading(c.unitHeading)));
                        EXPECT_EQ(cell->align, "right");
                        EXPECT_EQ(cell->indent, 1) << "a gap to the next column";
                    }
                }
            }
        }
        EXPECT_EQ(details.lastRow(), row) << "one row per event line";
        // The exporter's row count covers data rows and no headings, of Details and Accumulated
        // together: 10 event lines and 4 accumulated records make 14.
        EXPECT_EQ(result.rows, row - 1 + static_cast<long long>(records));
        if (c.type != SrType::Ct) {
            const Sheet& accumulated = book.sheets.at("Accumulated");
            EXPECT_EQ(accumulated.lastRow(), static_cast<int>(records) + 1);
            EXPECT_GT(accumulated.column(c.type == SrType::Mammography ? "Laterality" : "Dose RP Total"), 0);
        }
    }
}

// Rebuilds the groups from the reports with the test's own conversion and percentile, then looks
// for the same figures in the sheet. The projection files bring several spellings and units of one
// quantity, so a value grouped without conversion would change the median.
TEST(ExportTest, StatisticsGiveMedianAndPercentileOfEachProtocolInOneUnit) {
    REQUIRE_READER();
    struct Case {
        const char* name;
        SrType type;
        std::vector<std::string> prefixes;
        std::vector<std::pair<const char*, const char*>> quantities; // name, unit
    } cases[] = {
        {"CT",
         SrType::Ct,
         {"CT-"},
         {{"Mean CTDIvol", "mGy"},
          {"DLP", "mGy\xC2\xB7"
                  "cm"}}},
        // Gy.m2 and Gym2 from several vendors, and Gy at the reference point.
        {"projection",
         SrType::ProjectionXray,
         {"RF-", "DX-"},
         {{"Dose Area Product", "Gy\xC2\xB7"
                                "cm\xC2\xB2"},
          {"Dose RP", "mGy"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        const fs::path xml = importedFile(dir, c.type, c.prefixes);
        ExportRequest request = requestFor(xml, dir, "out.xlsx");
        std::string error;
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Workbook book = readWorkbook(request.outputFile);
        ASSERT_TRUE(book.sheets.count("Statistics"));
        const Sheet& statistics = book.sheets.at("Statistics");
        EXPECT_GE(statistics.charts, 2);

        const Reports reports(xml, c.type);
        for (const auto& [quantity, unit] : c.quantities) {
            SCOPED_TRACE(quantity);
            std::map<std::string, std::vector<double>> groups;
            const DoseAttribute* protocol = entry(c.type, "Acquisition Protocol");
            const DoseAttribute* dose = entry(c.type, quantity);
            for (const DoseReport* report : reports.list)
                for (const DoseRow& row : rowsOf(report)) {
                    const std::string value = valueOf(row.values, dose);
                    // An event without the value counts in no group. The check has to come before
                    // the conversion, which would report an empty text as having no known unit.
                    if (value.empty())
                        continue;
                    // An event without a protocol goes into a group named "(none)", which the
                    // sheet must show as well. A protocol whose doses are all zero or missing gets
                    // no group here and is not looked for.
                    const std::string name = valueOf(row.values, protocol);
                    // Zero doses are left out of the statistics.
                    if (const double number = inUnit(value, unit); number != 0)
                        groups[name.empty() ? "(none)" : name].push_back(number);
                }
            ASSERT_FALSE(groups.empty());
            // One block per quantity, its unit named, no values left out.
            const std::string expectedTitle = std::string(quantity) + " (" + unit + ")";
            // Counted over the whole sheet: values in different units must come together under one
            // title and not be split into a block per unit.
            int blocks = 0;
            for (int row = 1; row <= statistics.lastRow(); ++row)
                if (const Cell* cell = statistics.at(row, 1); cell && cell->value == expectedTitle)
                    ++blocks;
            ASSERT_EQ(blocks, 1);
            const BlockRows block = blockTitled(statistics, expectedTitle);
            EXPECT_EQ(block.notes.find("no unit"), std::string::npos) << "every value converted";
            EXPECT_EQ(statistics.at(block.heading, 5)->value, "75th percentile");
            for (const auto& [name, values] : groups) {
                // The same protocol name appears in several blocks. Searching from just below this
                // block's heading finds its row here and not one in an earlier block.
                const int row = statistics.rowWith(1, name, block.heading + 1);
                ASSERT_GT(row, 0) << name;
                ASSERT_TRUE(statistics.at(row, 5));
                // Column 2 holds the number of values, 3 the mean, 4 the median, 5 the 75th
                // percentile and 6 the minimum. These positions are used in the other statistics
                // checks too.
                EXPECT_EQ(numberOf(statistics.at(row, 2)->value), static_cast<double>(values.size())) << name;
                expectNumberNear(numberOf(statistics.at(row, 4)->value), excelPercentileInc(values, 0.5));
                expectNumberNear(numberOf(statistics.at(row, 5)->value), excelPercentileInc(values, 0.75));
                expectNumberNear(numberOf(statistics.at(row, 6)->value),
                                 *std::min_element(values.begin(), values.end()));
                // At most three decimals shown; the cell keeps the whole value.
                EXPECT_EQ(statistics.at(row, 3)->format, "0.0##");
                EXPECT_EQ(statistics.at(row, 4)->align, "right");
            }
        }
    }
}

// The numbers of a column, read back.
std::vector<double> numbersIn(const Sheet& sheet, int column) {
    // Collects the numbers below the heading and skips rows without a cell. A cell of another type
    // is a failure that names its row, so calling this is itself a check that the column is purely
    // numeric. A column not found, number 0, gives an empty list.
    std::vector<double> numbers;
    for (int row = 2; row <= sheet.lastRow(); ++row)
        if (const Cell* cell = sheet.at(row, column)) {
            EXPECT_EQ(cell->type, "n") << sheet.heading(column) << " row " << row << ": " << cell->value;
            numbers.push_back(numberOf(cell->value));
        }
    return numbers;
}

// Looks for a value anywhere in the column, since the order of the corpus files is not what is
// tested. The expected value is taken to be zero or more: the tolerance grows with it and not with
// its absolute value.
bool holdsNear(const std::vector<double>& numbers, double expected) {
    return std::any_of(numbers.begin(), numbers.end(),
                       [&](double n) { return std::fabs(n - expected) <= 1e-12 * std::max(1.0, expected); });
}

// Compares whole headings, unlike Sheet::column, because the tests ask for one exact variant such
// as "Exposure (as stored)". The search ends at the first column without a heading.
bool hasHeading(const Sheet& sheet, const std::string& heading) {
    for (int column = 1; sheet.at(1, column); ++column)
        if (sheet.heading(column) == heading)
            return true;
    return false;
}

// Values pinned against dsrdump of the corpus files: vendors write Gy.m2,
// Gym2, uA.s, uAs, mGy.cm and mGycm; every cell is a number in one unit.
TEST(ExportTest, EveryVendorsDoseQuantitiesAreNumbersInOneUnit) {
    // The expected numbers are literals and not results of inUnit, so an error in the test's own
    // factors would show here too.
    REQUIRE_READER();
    {
        SCOPED_TRACE("projection");
        testsupport::ScratchDir dir;
        const fs::path xml = importedFile(dir, SrType::ProjectionXray, {"RF-", "DX-", "Dual-"});
        ExportRequest request = requestFor(xml, dir, "out.xlsx");
        request.configFile = configWith(dir, SrType::ProjectionXray,
                                        {"Device Observer Manufacturer", "Dose Area Product", "Dose RP",
                                         "Exposure", "Dose Area Product Total", "Dose RP Total"})
                                 .string();
        request.layout = ExportTemplate::Details;
        std::string error;
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Workbook book = readWorkbook(request.outputFile);
        const Sheet& details = book.sheets.at("Details");
        const Sheet& accumulated = book.sheets.at("Accumulated");
        // An "(as stored)" column appears when some value could not be converted. Its absence
        // therefore shows that the units of these three quantities were recognised throughout the
        // corpus files.
        for (const char* label : {"Dose Area Product", "Dose RP", "Exposure"})
            EXPECT_FALSE(hasHeading(details, std::string(label) + " (as stored)")) << label;
        EXPECT_EQ(details.heading(details.column("Dose Area Product")), "Dose Area Product (Gy\xC2\xB7"
                                                                        "cm\xC2\xB2)");
        EXPECT_EQ(details.heading(details.column("Dose RP")), "Dose RP (mGy)");
        EXPECT_EQ(details.heading(details.column("Exposure")), "Exposure (mAs)");
        const std::vector<double> dap = numbersIn(details, details.column("Dose Area Product"));
        const std::vector<double> doseRp = numbersIn(details, details.column("Dose RP"));
        const std::vector<double> exposure = numbersIn(details, details.column("Exposure"));
        // The counts show that no event lost its value on the way; a converter that dropped an
        // unfamiliar spelling would leave the pinned numbers in place and give fewer cells.
        EXPECT_EQ(dap.size(), 165u) << "as dsrdump counts them";
        EXPECT_EQ(doseRp.size(), 164u);
        // 1.07E-05 Gy.m2 times 10 000 cm² in a m² is 0.107 Gy·cm². In the same way
        // 0.00005686274380 Gy times 1000 is 0.0568627438 mGy, and 4500 uA.s divided by 1000 is 4.5
        // mAs.
        EXPECT_TRUE(holdsNear(dap, 0.107)) << "Canon CXDI: 1.07E-05 Gy.m2";
        EXPECT_TRUE(holdsNear(dap, 0.0239)) << "Dual DX: 0.00000239 Gym2";
        EXPECT_TRUE(holdsNear(doseRp, 0.05686274380)) << "Carestream: 0.00005686274380 Gy";
        EXPECT_TRUE(holdsNear(exposure, 4.5)) << "Carestream: 4500 uA.s";
        EXPECT_TRUE(holdsNear(exposure, 0.8)) << "Canon CXDI: 800 uA.s";
        EXPECT_TRUE(holdsNear(exposure, 21.685)) << "Siemens Zee: 21685 uAs";

        EXPECT_EQ(accumulated.heading(accumulated.column("Dose Area Product Total")),
                  "Dose Area Product Total (Gy\xC2\xB7"
                  "cm\xC2\xB2)");
        const std::vector<double> totals =
            numbersIn(accumulated, accumulated.column("Dose Area Product Total"));
        EXPECT_TRUE(holdsNear(totals, 0.107)) << "Canon CXDI: 1.07E-05 Gy.m2";
        EXPECT_TRUE(holdsNear(totals, 1.5356864017)) << "Philips Allura: 0.00015356864017 Gy.m2";
        EXPECT_TRUE(holdsNear(totals, 24.7409)) << "Philips Azurion: 0.00247409 Gy.m2";
        EXPECT_TRUE(holdsNear(totals, 0.16)) << "Siemens Zee: 1.6e-005 Gym2";
        // Called for its checks alone: the cells of this column must be numbers too, whatever they
        // are.
        numbersIn(accumulated, accumulated.column("Dose RP Total"));
    }
    {
        SCOPED_TRACE("CT");
        testsupport::ScratchDir dir;
        const fs::path xml = importedFile(dir, SrType::Ct, {"CT-"});
        ExportRequest request = requestFor(xml, dir, "summary.xlsx");
        std::string error;
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Sheet summary = readWorkbook(request.outputFile).sheets["Summary"];
        const int total = summary.column("CT Dose Length Product Total");
        EXPECT_EQ(summary.heading(total), "CT Dose Length Product Total (mGy\xC2\xB7"
                                          "cm)");
        const std::vector<double> totals = numbersIn(summary, total);
        EXPECT_TRUE(holdsNear(totals, 1590)) << "Siemens Flash: 1590 mGycm";
        EXPECT_TRUE(holdsNear(totals, 586.34)) << "GE: 586.34 mGy.cm";
        EXPECT_FALSE(hasHeading(summary, "CT Dose Length Product Total (as stored)"));

        // The request is used again for a second layout. The output name has to change with it, or
        // the Summary workbook would be overwritten.
        request.layout = ExportTemplate::Details;
        request.outputFile = (dir / "details.xlsx").string();
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Sheet details = readWorkbook(request.outputFile).sheets["Details"];
        EXPECT_EQ(details.heading(details.column("DLP")), "DLP (mGy\xC2\xB7"
                                                          "cm)");
        const std::vector<double> dlp = numbersIn(details, details.column("DLP"));
        EXPECT_TRUE(holdsNear(dlp, 708.2)) << "Siemens Flash: 708.2 mGycm";
        EXPECT_TRUE(holdsNear(dlp, 475.04)) << "GE: 475.04 mGy.cm";
        EXPECT_FALSE(hasHeading(details, "DLP (as stored)"));
    }
}

// Four reports of one fluoroscopy room: two vendors' units, a file of the
// earlier version (no units) and a unit nobody knows.
const char kMixedUnitsFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root>"
    "<Query_Criteria Procedure_reported=\"Projection X-Ray\" Version=\"2\">"
    "<DoseInfo PatientID=\"P1\"><Observer_Context Procedure_reported=\"Projection X-Ray\"/>"
    "<CT_Accumulated_Dose_Data Dose_Area_Product_Total=\"126.596 dGy.cm2\"/>"
    "<CT_Acquisition Irradiation_Event_UID=\"1.1\" Acquisition_Protocol=\"Fluoro\" "
    "Dose_Area_Product=\"12.5 dGy.cm2\" Dose_RP=\"0.0002 Gy\"/></DoseInfo>"
    "<DoseInfo PatientID=\"P2\"><Observer_Context Procedure_reported=\"Projection X-Ray\"/>"
    "<CT_Accumulated_Dose_Data Dose_Area_Product_Total=\"0.0015 Gy.m2\"/>"
    "<CT_Acquisition Irradiation_Event_UID=\"2.1\" Acquisition_Protocol=\"Fluoro\" "
    "Dose_Area_Product=\"0.0001 Gy.m2\"/></DoseInfo>"
    "<DoseInfo PatientID=\"P3\"><Observer_Context Procedure_reported=\"Projection X-Ray\"/>"
    "<CT_Accumulated_Dose_Data Dose_Area_Product_Total=\"0.5\"/>"
    "<CT_Acquisition Irradiation_Event_UID=\"3.1\" Acquisition_Protocol=\"Fluoro\" "
    "Dose_Area_Product=\"0.00002\"/></DoseInfo>"
    "<DoseInfo PatientID=\"P4\"><Observer_Context Procedure_reported=\"Projection X-Ray\"/>"
    "<CT_Accumulated_Dose_Data Dose_Area_Product_Total=\"3 furlongs\"/>"
    "<CT_Acquisition Irradiation_Event_UID=\"4.1\" Acquisition_Protocol=\"Fluoro\" "
    "Dose_Area_Product=\"7 mGy\"/></DoseInfo>"
    "</Query_Criteria></root>";

// Report P1 has dGy.cm2, P2 Gy.m2, P3 a number without a unit and P4 texts in units that do not
// fit. One column has to take the first two as numbers and the column beside it the others word
// for word.
TEST(ExportTest, ValuesWithoutAKnownUnitStandBesideTheNumbersAsStored) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir / "mixed.xml", kMixedUnitsFile);
    ExportRequest request = requestFor(dir / "mixed.xml", dir, "out.xlsx");
    request.configFile = configWith(dir, SrType::ProjectionXray,
                                    {"PatientID", "Dose Area Product", "Dose RP", "Dose Area Product Total"})
                             .string();
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Workbook book = readWorkbook(request.outputFile);
    const std::string gycm2 = " (Gy\xC2\xB7"
                              "cm\xC2\xB2)";

    // An empty string in either list means that the cell must be absent. For each report exactly
    // one of the two lists has a text: a value is shown as a number or as stored, not both.
    struct Expected {
        const char* sheet;
        const char* label;
        std::vector<std::string> numbers; // per report, "" for none
        std::vector<std::string> asStored;
    } expected[] = {
        {"Details", "Dose Area Product", {"1.25", "1.0", "", ""}, {"", "", "0.00002", "7 mGy"}},
        {"Accumulated",
         "Dose Area Product Total",
         {"12.6596", "15.0", "", ""},
         {"", "", "0.5", "3 furlongs"}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.label);
        const Sheet& sheet = book.sheets.at(e.sheet);
        const int numeric = sheet.column(e.label);
        ASSERT_GT(numeric, 0);
        EXPECT_EQ(sheet.heading(numeric), e.label + gycm2);
        EXPECT_EQ(sheet.heading(numeric + 1), std::string(e.label) + " (as stored)") << "right beside it";
        // Each report has one event and one accumulated record, so report r, counted from 0,
        // stands in row r + 2 of either sheet.
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(r);
            const Cell* number = sheet.at(r + 2, numeric);
            const Cell* stored = sheet.at(r + 2, numeric + 1);
            if (e.numbers[r].empty()) {
                EXPECT_EQ(number, nullptr);
            } else {
                ASSERT_TRUE(number);
                EXPECT_EQ(number->type, "n");
                EXPECT_EQ(number->value, e.numbers[r]);
            }
            if (e.asStored[r].empty()) {
                EXPECT_EQ(stored, nullptr);
            } else {
                ASSERT_TRUE(stored);
                EXPECT_EQ(stored->type, "s");
                EXPECT_EQ(stored->value, e.asStored[r]);
                // Right alignment belongs to the numbers; a stored text that stood right-aligned
                // beside them could be taken for one.
                EXPECT_NE(stored->align, "right");
            }
        }
    }
    // A dose quantity keeps its unit even where only one report has a value.
    const Sheet& details = book.sheets.at("Details");
    EXPECT_EQ(details.heading(details.column("Dose RP")), "Dose RP (mGy)");
    EXPECT_EQ(details.at(2, details.column("Dose RP"))->value, "0.2");

    // The statistics use only what converts, and say what they left out.
    const Sheet& statistics = book.sheets.at("Statistics");
    const int title = statistics.rowWith(1, "Dose Area Product" + gycm2);
    ASSERT_GT(title, 0);
    // The two left out are P3's number without a unit and P4's "7 mGy". The count is in the note
    // between title and heading, which blockTitled keeps.
    EXPECT_EQ(blockTitled(statistics, "Dose Area Product" + gycm2).notes.rfind("2 values left out", 0), 0u);
    // The search starts at the title, since "Fluoro" is a group in the other quantities' blocks as
    // well.
    const int fluoro = statistics.rowWith(1, "Fluoro", title);
    ASSERT_GT(fluoro, 0);
    // Two values remain, 1.25 and 1.0; column 6 shows the smaller and column 7 the greater.
    EXPECT_EQ(statistics.at(fluoro, 2)->value, "2.0");
    EXPECT_EQ(numberOf(statistics.at(fluoro, 6)->value), 1.0);
    EXPECT_EQ(numberOf(statistics.at(fluoro, 7)->value), 1.25);

    // The CSV holds the same two columns.
    request.format = ExportFormat::Csv;
    request.outputFile = (dir / "out.csv").string();
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Sheet csv = readCsv(request.outputFile);
    const int numeric = csv.column("Dose Area Product");
    EXPECT_EQ(csv.heading(numeric), "Dose Area Product" + gycm2);
    EXPECT_EQ(csv.heading(numeric + 1), "Dose Area Product (as stored)");
    // In the CSV a field without a value is still a field, so at() finds a cell with an empty text
    // where the workbook has no cell. Row 2 is report P1 and row 5 is P4.
    EXPECT_EQ(csv.at(2, numeric)->value, "1.25");
    EXPECT_EQ(csv.at(2, numeric + 1)->value, "");
    EXPECT_EQ(csv.at(5, numeric)->value, "");
    EXPECT_EQ(csv.at(5, numeric + 1)->value, "7 mGy");
}

// Units are chosen per dimension, so one setting changes each quantity of that dimension. The test
// writes two settings that are accepted and two that are not, then follows the accepted ones
// through saving, loading and an export.
TEST(ExportTest, TheConfigurationChoosesTheUnitOfADimension) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir / "mixed.xml", kMixedUnitsFile);
    // A unit of another dimension, or none the table knows, keeps the default.
    testsupport::writeFile(
        dir / "velora_conf.xml",
        "<root><Export_Units Dose_Area=\"uGy.m2\" Dose=\"Gy\" Time=\"parsecs\" "
        "Dose_Length=\"mGy\"/><Display_Volumn><Projection_X-Ray Display0=\"PatientID\" "
        "Display1=\"Dose RP\" Display2=\"Dose Area Product Total\"/></Display_Volumn></root>");
    AppConfig config;
    ASSERT_TRUE(config.load((dir / "velora_conf.xml").string()));
    // "uGy.m2" measures dose area and is accepted. "parsecs" is unknown, so time stays in seconds,
    // and "mGy" is a dose and not a dose length, so that dimension stays in mGy.cm.
    EXPECT_STREQ(config.exportUnits().of(UnitDimension::DoseArea).symbol, "uGy.m2");
    EXPECT_STREQ(config.exportUnits().of(UnitDimension::Time).symbol, "s");
    EXPECT_STREQ(config.exportUnits().of(UnitDimension::DoseLength).symbol, "mGy.cm");
    // Saving keeps the choice.
    ASSERT_TRUE(config.save());
    // A second object reads the file afresh, so the choice must have been written to the file and
    // not merely kept in memory.
    AppConfig again;
    ASSERT_TRUE(again.load((dir / "velora_conf.xml").string()));
    EXPECT_STREQ(again.exportUnits().of(UnitDimension::Dose).symbol, "Gy");
    EXPECT_STREQ(again.exportUnits().of(UnitDimension::DoseArea).symbol, "uGy.m2");
    SelectSrType(SrType::Ct);

    ExportRequest request = requestFor(dir / "mixed.xml", dir, "out.xlsx");
    request.configFile = (dir / "velora_conf.xml").string();
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Workbook book = readWorkbook(request.outputFile);
    const Sheet& accumulated = book.sheets.at("Accumulated");
    const int total = accumulated.column("Dose Area Product Total");
    EXPECT_EQ(accumulated.heading(total), "Dose Area Product Total (\xC2\xB5Gy\xC2\xB7m\xC2\xB2)");
    // 126.596 dGy.cm2 times 10 is 1265.96 µGy·m², and in the next row 0.0015 Gy.m2 times a million
    // is 1500. The configuration spells the unit in ASCII, the heading with the micro sign, the
    // middle dot and the raised 2.
    expectNumberNear(numberOf(accumulated.at(2, total)->value),
                     inUnit("126.596 dGy.cm2", "\xC2\xB5Gy\xC2\xB7m\xC2\xB2"));
    expectNumberNear(numberOf(accumulated.at(3, total)->value),
                     inUnit("0.0015 Gy.m2", "\xC2\xB5Gy\xC2\xB7m\xC2\xB2"));
    const Sheet& details = book.sheets.at("Details");
    EXPECT_EQ(details.heading(details.column("Dose RP")), "Dose RP (Gy)");
    // With Gy chosen for doses the stored 0.0002 Gy needs no conversion, where the default unit
    // gives 0.2 mGy.
    EXPECT_EQ(details.at(2, details.column("Dose RP"))->value, "0.0002");
}

using GroupValues = std::map<std::string, std::vector<double>>;

// Turns a block's groups into a map so that names and values are compared in one step. That loses
// the order of the groups, which the test checks separately for the thickness bands. The values
// are compared exactly and in order, so expected lists are written in ascending order.
GroupValues groupsOf(const StatisticsBlock& block) {
    GroupValues groups;
    for (const StatisticsGroup& group : block.groups)
        groups[group.name] = group.values;
    return groups;
}

// Calls the collection directly and needs no workbook, hence no reader. The first part uses the
// corpus files, the second a report made by hand whose events lack one or more of the values used
// for grouping.
TEST(ExportTest, MammographyStatisticsGroupEventsByViewBreastKindAndThickness) {
    // The corpus files (2D and a mix), through a dose-report file as the export reads them.
    testsupport::ScratchDir dir;
    const Reports reports(importedFile(dir, SrType::Mammography, {"MG-"}), SrType::Mammography);
    std::vector<StatisticsBlock> blocks = DoseStatistics::collect(reports.list, SrType::Mammography);
    // The blocks come in a fixed order: 2D, tomosynthesis, by thickness, and accumulated per
    // breast. The checks below address them by index, so a different count has to stop the test.
    ASSERT_EQ(blocks.size(), 4u);
    // 2D and tomosynthesis (rotational acquisitions, dsrdump) apart; Hologic's three
    // "0.00" exposures of the mix are left out and counted.
    EXPECT_EQ(blocks[0].quantity, "Average Glandular Dose, 2D");
    EXPECT_EQ(blocks[0].unit, "mGy");
    EXPECT_EQ(blocks[0].groupHeading, "View, Laterality (or Acquisition Protocol)");
    EXPECT_EQ(groupsOf(blocks[0]),
              (GroupValues{{"cranio-caudal, Left", {1.30}}, {"cranio-caudal, Right", {1.28}}}));
    EXPECT_EQ(blocks[0].excluded, 3);
    EXPECT_EQ(blocks[1].quantity, "Average Glandular Dose, tomosynthesis");
    EXPECT_EQ(groupsOf(blocks[1]), (GroupValues{{"cranio-caudal, Left", {0.87}},
                                                {"cranio-caudal, Right", {0.87, 0.95}},
                                                {"medio-lateral oblique, Right", {0.89}}}));
    EXPECT_EQ(blocks[1].excluded, 0);
    // Thickness bands of 10 mm, computed here from the events.
    EXPECT_EQ(blocks[2].quantity, "Average Glandular Dose by compressed breast thickness");
    GroupValues bands;
    const DoseAttribute* thickness = entry(SrType::Mammography, "Compression Thickness");
    const DoseAttribute* agd = entry(SrType::Mammography, "Average Glandular Dose");
    for (const DoseReport* report : reports.list)
        for (const DoseRow& row : rowsOf(report)) {
            // A missing dose reads as 0 and is skipped together with the real zeros. Events of
            // both kinds, 2D and tomosynthesis, go into the same bands.
            const double dose = numberOf(valueOf(row.values, agd));
            if (dose == 0)
                continue;
            // Dividing by 10 and cutting off the fraction gives the band's lower end: 57.3 becomes
            // 5.73, then 5, then 50, so the name is "50–60 mm". A thickness of exactly 60 belongs
            // to the band that begins with 60. The bytes in the name are the en dash.
            const int lower = static_cast<int>(numberOf(valueOf(row.values, thickness)) / 10) * 10;
            bands[std::to_string(lower) + "\xE2\x80\x93" + std::to_string(lower + 10) + " mm"].push_back(
                dose);
        }
    // The collected groups hold their values in ascending order, while these were gathered in the
    // order of the events.
    for (auto& [name, values] : bands)
        std::sort(values.begin(), values.end());
    EXPECT_EQ(groupsOf(blocks[2]), bands);
    EXPECT_GE(bands.size(), 2u);
    // Bands in the order of their thickness, not of their names.
    for (std::size_t i = 1; i < blocks[2].groups.size(); ++i)
        EXPECT_LT(std::atoi(blocks[2].groups[i - 1].name.c_str()),
                  std::atoi(blocks[2].groups[i].name.c_str()));
    // Per breast from the accumulated doses, not from the events.
    EXPECT_EQ(blocks[3].quantity, "Accumulated Average Glandular Dose");
    EXPECT_EQ(blocks[3].groupHeading, "Laterality");
    EXPECT_EQ(groupsOf(blocks[3]),
              (GroupValues{{"Left breast", {0.87, 1.30}}, {"Right breast", {1.28, 2.71}}}));

    // With zeros kept, the 2D right cranio-caudal median falls.
    SurveyOptions keepZeros;
    // The three zeros now count, so the group grows from {1.28} to {0, 0, 0, 1.28}. Its median
    // drops from 1.28 to 0, and nothing is reported as left out.
    keepZeros.excludeZero = false;
    blocks = DoseStatistics::collect(reports.list, SrType::Mammography, keepZeros);
    EXPECT_EQ(groupsOf(blocks[0]).at("cranio-caudal, Right"), (std::vector<double>{0, 0, 0, 1.28}));
    EXPECT_EQ(blocks[0].excluded, 0);

    // Events with only one of view and breast, or neither (a file of the earlier dictionary).
    SelectSrType(SrType::Mammography);
    std::unique_ptr<DoseReport> report = CreateDoseReport(GetCurrentSrType());
    // An event UID opens the next event. Event 1 has just a protocol and is grouped by it; 2 has a
    // view, which takes precedence over its protocol; 3 has a breast alone; 4 has neither and
    // becomes "(none)"; 5 is put with tomosynthesis because its protocol says "Tomo".
    const std::pair<const char*, const char*> values[] = {
        {"Irradiation Event UID", "1"},
        {"Acquisition Protocol", "L CC"},
        {"Average Glandular Dose", "1.1 mGy"},
        {"Irradiation Event UID", "2"},
        {"Acquisition Protocol", "R CC"},
        {"Image View", "cranio-caudal"},
        {"Average Glandular Dose", "1.2 mGy"},
        {"Irradiation Event UID", "3"},
        {"Laterality in Irradiation Event", "Right"},
        {"Average Glandular Dose", "1.3 mGy"},
        {"Irradiation Event UID", "4"},
        {"Average Glandular Dose", "1.4 mGy"},
        {"Irradiation Event UID", "5"},
        {"Acquisition Protocol", "R CC Tomo"},
        {"Average Glandular Dose", "1.5 mGy"},
    };
    for (const auto& [label, value] : values)
        ASSERT_TRUE(report->StoreValue(FindAttributeByName(label, AnyKind), value)) << label;
    report->FinishDocument();
    SelectSrType(SrType::Ct);
    // The list holds a borrowed pointer; the report stays owned by the local variable, which
    // outlives the call.
    blocks = DoseStatistics::collect({report.get()}, SrType::Mammography);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(groupsOf(blocks[0]),
              (GroupValues{{"L CC", {1.1}}, {"cranio-caudal", {1.2}}, {"Right", {1.3}}, {"(none)", {1.4}}}));
    EXPECT_EQ(groupsOf(blocks[1]), (GroupValues{{"R CC Tomo", {1.5}}})) << "a protocol naming tomosynthesis";
    // Without a thickness an event is still counted, in a group "(none)". All five are in it,
    // since this block does not separate 2D from tomosynthesis.
    EXPECT_EQ(groupsOf(blocks[2]), (GroupValues{{"(none)", {1.1, 1.2, 1.3, 1.4, 1.5}}})) << "no thickness";
    EXPECT_TRUE(blocks[3].groups.empty());
}

// Compares the count, median and 75th percentile of each expected group with the sheet. Equal
// numbers of groups, together with finding each expected name, mean that the sheet has no group
// too many. An ASSERT that fails here leaves this helper but not the test that called it.
void expectGroupFigures(const Sheet& statistics, const BlockRows& block, const GroupValues& expected) {
    ASSERT_GT(block.title, 0);
    EXPECT_EQ(block.groups.size(), expected.size());
    for (const auto& [name, values] : expected) {
        SCOPED_TRACE(name);
        const auto row = block.groups.find(name);
        ASSERT_NE(row, block.groups.end());
        EXPECT_EQ(numberOf(statistics.at(row->second, 2)->value), static_cast<double>(values.size()));
        expectNumberNear(numberOf(statistics.at(row->second, 4)->value), excelPercentileInc(values, 0.5));
        expectNumberNear(numberOf(statistics.at(row->second, 5)->value), excelPercentileInc(values, 0.75));
    }
}

// The sheet's numbers per report (column "Report"), in the order of its lines.
std::map<int, std::vector<const Cell*>> cellsPerReport(const Sheet& sheet, int column) {
    // Sorts a column's cells by report, one entry per line of the sheet. A line without a value
    // adds a null pointer, so index i means the same line in the lists of different columns. The
    // pointers refer into the sheet, which must outlive the result.
    std::map<int, std::vector<const Cell*>> cells;
    const int report = sheet.column("Report");
    for (int row = 2; row <= sheet.lastRow(); ++row)
        if (const Cell* number = sheet.at(row, report))
            cells[static_cast<int>(numberOf(number->value))].push_back(sheet.at(row, column));
    return cells;
}

// Recognises a localizer scan by its protocol name or by its acquisition type, either of which may
// be missing. The lambda takes an unsigned char because tolower is undefined for the negative
// values a plain char can have.
bool isScout(const Cell* protocol, const Cell* type) {
    std::string name = protocol ? protocol->value : "";
    // Lower-casing makes "Topogram" and "TOPOGRAM" count alike; a longer name that merely contains
    // the word does not.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "topogram" || (type && type->value == "Constant Angle Acquisition");
}

// The per-examination figures computed here from the Details sheet of the
// same reports, apart from the exporter's own collection.
TEST(ExportTest, SurveyFiguresPerExaminationMatchTheDetailsSheet) {
    REQUIRE_READER();
    {
        SCOPED_TRACE("CT");
        testsupport::ScratchDir dir;
        const fs::path xml = importedFile(dir, SrType::Ct, {"CT-"});
        ExportRequest request = requestFor(xml, dir, "details.xlsx");
        request.configFile =
            configWith(dir, SrType::Ct,
                       {"PatientID", "StudyInstanceUID", "StudyDescription", "Acquisition Protocol",
                        "CT Acquisition Type", "Mean CTDIvol", "DLP", "CT Dose Length Product Total"})
                .string();
        request.layout = ExportTemplate::Details;
        std::string error;
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Sheet details = readWorkbook(request.outputFile).sheets["Details"];
        // The maps are keyed by report number and their lists run in step, so one report's name,
        // protocol, type and dose on a given line can be put together again from separate columns.
        const auto patients = cellsPerReport(details, details.column("PatientID"));
        const auto studies = cellsPerReport(details, details.column("StudyInstanceUID"));
        const auto descriptions = cellsPerReport(details, details.column("StudyDescription"));
        const auto protocols = cellsPerReport(details, details.column("Acquisition Protocol"));
        const auto types = cellsPerReport(details, details.column("CT Acquisition Type"));
        const auto ctdis = cellsPerReport(details, details.column("Mean CTDIvol"));
        const auto dlps = cellsPerReport(details, details.column("DLP"));
        const auto totals = cellsPerReport(details, details.column("CT Dose Length Product Total"));
        // An examination is a patient's study, whatever number of reports it came in.
        struct Exam {
            // Sums are kept and not averages, because an examination can be spread over several
            // reports: the mean CTDIvol is taken once, over the irradiations of all its reports,
            // which differs from a mean of the reports' means.
            std::string name;
            double dlp = 0, ctdiSum = 0;
            int ctdiCount = 0;
        };
        std::map<std::string, Exam> exams;
        for (const auto& [report, lines] : descriptions) {
            // Patient and study together form the key, so reports of the same study add up in one
            // entry. The values come from a report's first line.
            Exam& exam = exams[patients.at(report).front()->value + "\\" + studies.at(report).front()->value];
            exam.name = lines.front() ? lines.front()->value : "(none)";
            // The report's own total is preferred, and the events' doses are added up when it has
            // none. Doing both would count the dose twice. Two reports of one study with totals
            // 100 and 80 give an examination of 180.
            if (const Cell* total = totals.at(report).front())
                exam.dlp += numberOf(total->value);
            else
                for (const Cell* cell : dlps.at(report))
                    exam.dlp += cell ? numberOf(cell->value) : 0;
            // Localizer scans are kept out of the mean CTDIvol, which their low values would pull
            // down, while their DLP stays in the sum above.
            for (std::size_t line = 0; line < lines.size(); ++line)
                if (const Cell* ctdi = ctdis.at(report)[line];
                    ctdi && !isScout(protocols.at(report)[line], types.at(report)[line])) {
                    exam.ctdiSum += numberOf(ctdi->value);
                    ++exam.ctdiCount;
                }
        }
        GroupValues dlpPerExam, ctdiPerExam;
        for (const auto& [key, exam] : exams) {
            // A zero is left out as in the exporter's statistics. The count is tested before the
            // division, since an examination may consist of localizers alone.
            if (exam.dlp != 0)
                dlpPerExam[exam.name].push_back(exam.dlp);
            if (exam.ctdiCount > 0 && exam.ctdiSum != 0)
                ctdiPerExam[exam.name].push_back(exam.ctdiSum / exam.ctdiCount);
        }
        for (auto& group : {&dlpPerExam, &ctdiPerExam})
            for (auto& [name, values] : *group)
                std::sort(values.begin(), values.end());
        // Makes sure the corpus gives enough different examinations for the comparison to mean
        // something.
        ASSERT_GE(dlpPerExam.size(), 4u);

        // The same request, now as a survey. It has neither Details nor Summary, so the figures
        // were gathered from the earlier workbook.
        request.layout = ExportTemplate::Survey;
        request.outputFile = (dir / "survey.xlsx").string();
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Workbook survey = readWorkbook(request.outputFile);
        EXPECT_EQ(survey.order, (std::vector<std::string>{"Statistics", "Criteria"}));
        const Sheet& statistics = survey.sheets.at("Statistics");
        const BlockRows dlpBlock = blockTitled(statistics, "DLP per examination (mGy\xC2\xB7"
                                                           "cm)");
        EXPECT_EQ(statistics.at(dlpBlock.heading, 1)->value, "Study Description");
        EXPECT_EQ(statistics.at(dlpBlock.heading, 2)->value, "Examinations");
        expectGroupFigures(statistics, dlpBlock, dlpPerExam);
        expectGroupFigures(statistics, blockTitled(statistics, "Mean CTDIvol per examination (mGy)"),
                           ctdiPerExam);
        // Per protocol as before, and a chart for every block.
        EXPECT_GT(blockTitled(statistics, "Mean CTDIvol (mGy)").title, 0);
        // Counts the charts of the whole sheet, those of the per-protocol blocks included.
        EXPECT_EQ(statistics.charts, 4);
        // Printed landscape, one page wide: the criteria fitted, the statistics scaled
        // (their page breaks keep each chart whole).
        EXPECT_EQ(survey.sheets.at("Criteria").print, (std::vector<std::string>{"landscape", "1", "0", ""}));
        EXPECT_EQ(survey.sheets.at("Statistics").print.at(0), "landscape");
    }
    {
        SCOPED_TRACE("projection");
        testsupport::ScratchDir dir;
        const fs::path xml = importedFile(dir, SrType::ProjectionXray, {"RF-", "DX-", "Dual-"});
        ExportRequest request = requestFor(xml, dir, "details.xlsx");
        request.configFile = configWith(dir, SrType::ProjectionXray,
                                        {"StudyDescription", "Dose Area Product", "Dose Area Product Total"})
                                 .string();
        std::string error;
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Workbook book = readWorkbook(request.outputFile);
        const Sheet& details = book.sheets.at("Details");
        const Sheet& accumulated = book.sheets.at("Accumulated");
        EXPECT_EQ(details.print, (std::vector<std::string>{"landscape", "1", "0", "$1:$1"}))
            << "the heading row on every page";
        const auto descriptions = cellsPerReport(details, details.column("StudyDescription"));
        const auto eventNumbers = cellsPerReport(details, details.column("Event"));
        const auto recordTotals = cellsPerReport(accumulated, accumulated.column("Dose Area Product Total"));
        GroupValues dapPerProcedure, eventsPerProcedure;
        for (const auto& [report, lines] : descriptions) {
            const std::string exam = lines.front() ? lines.front()->value : "(none)";
            // A line per filter of an event: the events are the distinct event numbers.
            std::set<std::string> events;
            // The event number is repeated on each line of an event, so an event with three
            // filters shows its number three times. The set reduces that to one, and its size is
            // the number of events.
            for (const Cell* cell : eventNumbers.at(report))
                if (cell)
                    events.insert(cell->value);
            eventsPerProcedure[exam].push_back(static_cast<double>(events.size()));
            double dap = 0;
            // Remembers whether the report had a total at all. A report without one must not enter
            // the statistics as a dose of zero, and a total of zero is left out as well.
            bool any = false;
            // The Accumulated sheet has no line for a report without records, so the look-up may
            // fail. A report with two records, one per X-ray plane for instance, contributes their
            // sum.
            if (const auto records = recordTotals.find(report); records != recordTotals.end())
                for (const Cell* cell : records->second)
                    if (cell) {
                        dap += numberOf(cell->value);
                        any = true;
                    }
            if (any && dap != 0)
                dapPerProcedure[exam].push_back(dap);
        }
        request.layout = ExportTemplate::Survey;
        request.outputFile = (dir / "survey.xlsx").string();
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        const Sheet statistics = readWorkbook(request.outputFile).sheets["Statistics"];
        expectGroupFigures(statistics,
                           blockTitled(statistics, "Dose Area Product Total per procedure (Gy\xC2\xB7"
                                                   "cm\xC2\xB2)"),
                           dapPerProcedure);
        expectGroupFigures(statistics, blockTitled(statistics, "Irradiation Events per procedure"),
                           eventsPerProcedure);
    }
}

// Three levels are given and two apply: one by the examination's exact name, one through a pattern
// that maps a name to "Chest". The test follows them into the sheet, checks what is marked, and
// repeats the export split by scanner and from the command line.
TEST(ExportTest, ReferenceLevelsAreMatchedByNameOrPatternAndWhatExceedsThemIsMarked) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    const fs::path xml = importedFile(dir, SrType::Ct, {"CT-"});
    // Two examinations of the corpus (one by its name, one through a pattern, its level
    // in another unit of the dimension) and one that none of its studies is.
    testsupport::writeFile(dir / "levels.csv", "examination,quantity,unit,value\r\n"
                                               "\"Thorax^TAP (Adult)\",DLP,mGy.cm,500\r\n"
                                               "Chest,DLP,Gy.cm,0.4\r\n"
                                               "Pelvis,DLP,mGy.cm,600\r\n");
    // The levels file is named without a folder and lies beside the configuration. The pattern's
    // star stands for the rest of the name, and the second pattern picks out test patients by
    // their ID.
    testsupport::writeFile(dir / "velora_conf.xml",
                           "<root><Survey Reference_Levels=\"levels.csv\">"
                           "<Reference_Match Pattern=\"Thorax^Thorax_*\" Examination=\"Chest\"/>"
                           "<Test_Patient ID=\"qaz*\"/></Survey></root>");
    ExportRequest request = requestFor(xml, dir, "survey.xlsx");
    request.configFile = (dir / "velora_conf.xml").string();
    request.layout = ExportTemplate::Survey;
    std::string error;
    ExportResult result;
    ASSERT_TRUE(ExportSpreadsheet(request, &error, &result)) << error;
    // Groups that got a level are counted, not lines of the file: the level for "Pelvis" fits no
    // group and is not in the number.
    EXPECT_EQ(result.referenceMatches, 2);
    EXPECT_EQ(result.testPatientReports, 1) << "the physics testing study";
    const Workbook book = readWorkbook(request.outputFile);
    const Sheet& statistics = book.sheets.at("Statistics");
    const BlockRows block = blockTitled(statistics, "DLP per examination (mGy\xC2\xB7"
                                                    "cm)");
    ASSERT_GT(block.title, 0);
    EXPECT_EQ(statistics.at(block.heading, 8)->value, "Reference level");
    EXPECT_EQ(statistics.at(block.heading, 9)->value, "Median / reference");
    EXPECT_EQ(block.groups.count("Specials^PhysicsTesting (Adult)"), 0u) << "a test patient's study";
    struct Expected {
        const char* group;
        // "Chest" was given as 0.4 Gy.cm, which is 400 in the block's mGy·cm. The level has to be
        // converted before it is written or compared.
        double reference;
    } expected[] = {{"Thorax^TAP (Adult)", 500}, {"Thorax^Thorax_NON_CON (Adult)", 400}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.group);
        const int row = block.groups.at(e.group);
        EXPECT_EQ(numberOf(statistics.at(row, 8)->value), e.reference);
        // The ratio is recomputed from the median the sheet itself shows in column 4, so it is
        // checked against what a reader of the sheet would work out.
        expectNumberNear(numberOf(statistics.at(row, 9)->value),
                         numberOf(statistics.at(row, 4)->value) / e.reference);
    }
    for (const auto& [name, row] : block.groups) {
        if (name != expected[0].group && name != expected[1].group) {
            EXPECT_EQ(statistics.at(row, 8), nullptr) << name << " has no level";
        }
    }
    // One rule marks the rows whose median exceeds the level.
    ASSERT_EQ(statistics.conditionals.size(), 1u);
    const std::string firstRow = std::to_string(block.heading + 1);
    // Column D is the median and H the reference level. The columns are fixed by the dollar signs
    // while the row is not, so one formula written for the first group's row serves the rows below
    // it: with the heading in row 11 it reads $D12>$H12.
    EXPECT_NE(statistics.conditionals.front().find("$D" + firstRow + ">$H" + firstRow), std::string::npos)
        << statistics.conditionals.front();
    // The Criteria sheet says what was left out and compared with.
    const Sheet& criteria = book.sheets.at("Criteria");
    // Gives the text beside a label, or "(absent)" when the label or its value is missing, so a
    // failure reads as a plain difference of two texts.
    auto criterion = [&](const char* label) {
        const int row = criteria.rowWith(1, label);
        return row > 0 && criteria.at(row, 2) ? criteria.at(row, 2)->value : std::string("(absent)");
    };
    EXPECT_EQ(criterion("Reference levels"), "levels.csv");
    EXPECT_EQ(criterion("Groups with a reference level"), "2.0");
    EXPECT_EQ(criterion("Test patients (Patient ID)"), "qaz*");
    EXPECT_EQ(criterion("Reports of test patients left out"), "1.0");
    EXPECT_EQ(criterion("Zero or missing dose values"), "left out of the statistics");
    EXPECT_EQ(criterion("Template"), "Survey");

    // Split by scanner, each group keeps the level of its examination.
    request.byScanner = true;
    request.outputFile = (dir / "by-scanner.xlsx").string();
    ASSERT_TRUE(ExportSpreadsheet(request, &error, &result)) << error;
    EXPECT_EQ(result.referenceMatches, 2);
    const Sheet split = readWorkbook(request.outputFile).sheets["Statistics"];
    const BlockRows splitBlock = blockTitled(split, "DLP per examination (mGy\xC2\xB7"
                                                    "cm)");
    ASSERT_FALSE(splitBlock.groups.empty());
    int withLevel = 0;
    for (const auto& [name, row] : splitBlock.groups) {
        SCOPED_TRACE(name);
        const std::size_t dot = name.find(" \xC2\xB7 ");
        ASSERT_NE(dot, std::string::npos) << "examination \xC2\xB7 scanner";
        // The separator is four bytes long, a blank, the two bytes of the middle dot and a blank.
        // A name longer than that from the dot on has a scanner after it.
        EXPECT_GT(name.size(), dot + 4);
        if (name.rfind("Thorax^TAP (Adult) \xC2\xB7 ", 0) == 0) {
            ++withLevel;
            EXPECT_EQ(numberOf(split.at(row, 8)->value), 500);
        }
    }
    EXPECT_EQ(withLevel, 1);
    request.byScanner = false;

    // The command line: a file of its own in place of the configured one, and the errors.
    testsupport::writeFile(dir / "other.csv", "Chest,DLP,mGy.cm,100\n");
    testsupport::writeFile(dir / "broken.csv", "Chest,DLP,mGy.cm,100\nPelvis,DLP,furlongs,3\n");
    const std::string cli =
        std::string(VELORA_CLI) + " export --config " + request.configFile + " --template survey ";
    const std::string out = (dir / "cli.xlsx").string();
    EXPECT_EQ(testsupport::runCommand(cli + "--reference-levels " + (dir / "other.csv").string() + " -o " +
                                      out + " " + xml.string())
                  .status,
              0);
    const Sheet other = readWorkbook(out).sheets["Statistics"];
    const BlockRows otherBlock = blockTitled(other, "DLP per examination (mGy\xC2\xB7"
                                                    "cm)");
    // The level of 100 from the command line's file replaces the configured 400. The pattern that
    // leads this examination to "Chest" still comes from the configuration.
    EXPECT_EQ(numberOf(other.at(otherBlock.groups.at("Thorax^Thorax_NON_CON (Adult)"), 8)->value), 100);
    // The parentheses make a subshell whose error output is joined to the normal output, so that
    // the message can be read from the captured text.
    const auto broken =
        testsupport::runCommand("(" + cli + "--reference-levels " + (dir / "broken.csv").string() + " -o " +
                                (dir / "no.xlsx").string() + " " + xml.string() + " 2>&1)");
    // Status 1 is a failure while running, here a file that cannot be used. The two calls below
    // end with 2 because the options themselves do not fit: a survey as CSV, and an unknown
    // grouping. A refused levels file must also leave no workbook behind.
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("line 2: 'furlongs' is no known unit"), std::string::npos) << broken.out;
    EXPECT_FALSE(fs::exists(dir / "no.xlsx"));
    EXPECT_EQ(
        testsupport::runCommand(cli + "--format csv -o " + (dir / "s.csv").string() + " " + xml.string())
            .status,
        2);
    EXPECT_EQ(testsupport::runCommand(cli + "--group-by weather -o " + (dir / "w.xlsx").string() + " " +
                                      xml.string())
                  .status,
              2);
}

// The text of one page of a PDF file.
std::string pdfPage(const fs::path& pdf, int page) {
    // Asks for one page by giving it as both the first and the last; the dash sends the text to
    // the output. Pages count from 1.
    return testsupport::runCommand("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                   " '" + pdf.string() + "' -")
        .out;
}

// A survey printed as the spreadsheet program prints it: LibreOffice turns
// the workbook into a PDF file, whose pages are read back as text.
TEST(ExportTest, ASurveyPrintsEachBlockWithItsWholeChartOnAPageOfItsOwn) {
    REQUIRE_READER();
    // The commands are chained, so the status is 0 when the three programs are all installed.
    // Otherwise the test is skipped and not failed.
    if (testsupport::runCommand("command -v soffice && command -v pdftotext && command -v pdfinfo").status !=
        0)
        GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) or poppler-utils is missing";
    testsupport::ScratchDir dir;
    const fs::path xml = importedFile(dir, SrType::ProjectionXray, {"RF-", "DX-", "Dual-"});
    testsupport::writeFile(dir / "levels.csv", "Functieonderzoek t.b.v. HCK,DAP,Gy.cm2,20\n");
    ExportRequest request = requestFor(xml, dir, "survey.xlsx");
    request.layout = ExportTemplate::Survey;
    request.referenceLevels = (dir / "levels.csv").string();
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Sheet statistics = readWorkbook(request.outputFile).sheets["Statistics"];
    // The block titles, in order: above each heading row, or above the notes there.
    std::vector<std::string> titles;
    // A block is recognised by "Mean" in column 3 of its heading row. Its title is one row above,
    // or two when the row between tells of values left out. Row 1 cannot be a heading row, since a
    // title must stand above it.
    for (int row = 2; row <= statistics.lastRow(); ++row)
        if (const Cell* mean = statistics.at(row, 3); mean && mean->value == "Mean") {
            const Cell* above = statistics.at(row - 1, 1);
            if (above && above->value.find(" left out") != std::string::npos)
                above = statistics.at(row - 2, 1);
            ASSERT_TRUE(above);
            titles.push_back(above->value);
        }
    ASSERT_GE(titles.size(), 5u);

    // Each chart stands within the page of its block: below the break before
    // its block and above the next one.
    ASSERT_EQ(statistics.anchors.size(), titles.size());
    ASSERT_EQ(statistics.breaks.size(), titles.size() - 1);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        // A break names the first row of the next page. With breaks at 30 and 58 the second
        // block's page runs from row 30 to 57: its chart must start at 30 or below and end before
        // 58. The first page starts at row 1, and the last has no lower bound, for which INT_MAX
        // stands.
        const int pageTop = i == 0 ? 1 : statistics.breaks[i - 1];
        const int nextPage = i + 1 < titles.size() ? statistics.breaks[i] : INT_MAX;
        EXPECT_GE(statistics.anchors[i].first, pageTop);
        EXPECT_LT(statistics.anchors[i].second, nextPage);
        EXPECT_EQ(statistics.rowWith(1, titles[i]), pageTop) << "the block begins its page";
    }

    // HOME and the user profile point into the scratch folder, so the run depends on no personal
    // settings and works beside an open LibreOffice. The time limit ends a conversion that hangs
    // with a status other than 0. Changing into the folder makes the PDF land there.
    const auto converted = testsupport::runCommand(
        "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
        "' timeout 180 soffice -env:UserInstallation=file://" + (dir.path() / "profile").string() +
        " --headless --convert-to pdf survey.xlsx >/dev/null");
    ASSERT_EQ(converted.status, 0);
    const fs::path pdf = dir.path() / "survey.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    const std::string info = testsupport::runCommand("pdfinfo '" + pdf.string() + "'").out;
    double width = 0, height = 0;
    // Both lengths must be read for the comparison of width and height below to mean anything.
    ASSERT_EQ(
        std::sscanf(info.substr(info.find("Page size:")).c_str(), "Page size: %lf x %lf", &width, &height),
        2);
    EXPECT_GT(width, height) << "landscape";
    const int pages = std::atoi(info.substr(info.find("Pages:") + 6).c_str());
    // One page per block, none wider than the paper or longer than a page,
    // then the criteria.
    EXPECT_EQ(pages, static_cast<int>(titles.size()) + 1);
    // The second condition keeps the loop to pages that exist, when the count above was already
    // found wrong.
    for (std::size_t i = 0; i < titles.size() && static_cast<int>(i) < pages; ++i) {
        SCOPED_TRACE(titles[i]);
        const std::string page = pdfPage(pdf, static_cast<int>(i) + 1);
        EXPECT_EQ(page.rfind(titles[i], 0), 0u) << "the page begins with its block";
        EXPECT_GE(testsupport::countOf(page, "75th percentile"), 2) << "in the table and the chart's legend";
    }
    // The reference level is a third series of its block's chart.
    EXPECT_GE(testsupport::countOf(pdfPage(pdf, 1), "Reference level"), 2);
}

// CT studies of one examination by patients of every age: the age from
// Patient's Age, else from the birth and study dates.
std::string ageReport(const char* id, const char* age, const char* birth, int dlp) {
    // Builds one report with one event. The id goes into the patient, the study UID and the event
    // UID, so the reports count as separate examinations and no event is taken for a duplicate.
    // The study date is fixed, which makes ages derived from a birth date predictable.
    std::string info =
        std::string("<DoseInfo PatientID=\"") + id + "\" StudyDescription=\"Head\" StudyDate=\"20240305\"";
    // An empty text leaves the attribute out altogether, so the report has no age and not an empty
    // one.
    if (*age)
        info += std::string(" PatientsAge=\"") + age + "\"";
    if (*birth)
        info += std::string(" PatientsBirthDate=\"") + birth + "\"";
    return info + " StudyInstanceUID=\"1.2." + id +
           "\"><CT_Accumulated_Dose_Data CT_Dose_Length_Product_Total=\"" + std::to_string(dlp) +
           " mGy.cm\"/><CT_Acquisition Irradiation_Event_UID=\"1.3." + id +
           "\" Mean_CTDIvol=\"10 mGy\"/></DoseInfo>";
}

TEST(ExportTest, SurveyGroupsSplitByAgeBand) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    // Six studies with different doses, so that a group's values tell which patients are in it.
    // The ages are six months, 7, 40, unknown, one to be derived from the birth date, and 15
    // years.
    testsupport::writeFile(dir / "ages.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria "
                           "Procedure_reported=\"Computed Tomography X-ray\" Version=\"2\">" +
                               ageReport("1", "006M", "", 100) + ageReport("2", "007Y", "", 200) +
                               ageReport("3", "040Y", "", 300) + ageReport("4", "", "", 400) +
                               ageReport("5", "", "20100306", 500) + ageReport("6", "015Y", "", 600) +
                               "</Query_Criteria></root>");
    ExportRequest request = requestFor(dir / "ages.xml", dir, "survey.xlsx");
    request.layout = ExportTemplate::Survey;
    request.byAge = true;
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const std::string dot = " \xC2\xB7 ", dash = "\xE2\x80\x93";
    const Workbook book = readWorkbook(request.outputFile);
    // A band includes its lower end: "015Y" stands with the 40-year-old in "15+ y" and not in
    // "10–15 y". A report with neither age nor birth date gets a group of its own and is not
    // dropped.
    expectGroupFigures(book.sheets.at("Statistics"),
                       blockTitled(book.sheets.at("Statistics"), "DLP per examination (mGy\xC2\xB7"
                                                                 "cm)"),
                       GroupValues{{"Head" + dot + "0" + dash + "1 y", {100}},
                                   {"Head" + dot + "5" + dash + "10 y", {200}},
                                   // 13.99 years on the day of the study: born a day later in March.
                                   {"Head" + dot + "10" + dash + "15 y", {500}},
                                   {"Head" + dot + "15+ y", {300, 600}},
                                   {"Head" + dot + "age unknown", {400}}});
    const Sheet& criteria = book.sheets.at("Criteria");
    EXPECT_EQ(criteria.at(criteria.rowWith(1, "Groups split by"), 2)->value, "age band");

    // Bands of the configuration.
    testsupport::writeFile(dir / "velora_conf.xml",
                           "<root><Survey Group_By_Age=\"1\" Age_Bands=\"0,18\"/></root>");
    // The request no longer asks for the split, so it has to come from the configuration. With the
    // bands 0 and 18 the doses 100, 200, 500 and 600 fall together and the 40-year-old's 300
    // stands alone.
    request.byAge = false;
    request.configFile = (dir / "velora_conf.xml").string();
    request.outputFile = (dir / "configured.xlsx").string();
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Sheet statistics = readWorkbook(request.outputFile).sheets["Statistics"];
    expectGroupFigures(statistics,
                       blockTitled(statistics, "DLP per examination (mGy\xC2\xB7"
                                               "cm)"),
                       GroupValues{{"Head" + dot + "0" + dash + "18 y", {100, 200, 500, 600}},
                                   {"Head" + dot + "18+ y", {300}},
                                   {"Head" + dot + "age unknown", {400}}});
}

// Each case is a whole file as text. Accepted are a byte order mark, Windows line ends, blank
// lines, comments, quoted fields, a missing heading line and an empty file. A heading line is
// recognised before the first level; further down it is read as data and refused.
TEST(ExportTest, ReferenceLevelFilesAreReadOrRefusedWithTheirLine) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t levels;
        const char* error;
    } cases[] = {
        {"examination,quantity,unit,value\nChest,DLP,mGy.cm,400\n", true, 1, ""},
        {"\xEF\xBB\xBF"
         "Chest,DLP,mGy.cm,400\r\n\r\n# a comment\r\nHead,CTDIvol,mGy,60\r\n",
         true, 2, ""},
        {"# example values\nexamination,quantity,unit,value\nChest,DLP,mGy.cm,400\n", true, 1, ""},
        {"Chest,DLP,mGy.cm,400\nexamination,quantity,unit,value\n", false, 0, "line 2: 'value' is no number"},
        {"\"Abdomen, routine\",DLP,mGy.cm,\"600\"\n", true, 1, ""},
        {"", true, 0, ""},
        {"Chest,DLP,mGy.cm\n", false, 0, "line 1: expected examination,quantity,unit,value"},
        {"Chest,DLP,mGy.cm,400\nHead,CTDIvol,furlongs,60\n", false, 0, "line 2: 'furlongs' is no known unit"},
        {"Chest,DLP,mGy.cm,400\nHead,CTDIvol,mGy,lots\n", false, 0, "line 2: 'lots' is no number"},
        {"\"Chest,DLP,mGy.cm,400\n", false, 0, "line 1: a quote is not closed"},
        {",DLP,mGy.cm,400\n", false, 0, "line 1: the examination and the quantity must be named"},
        {"Chest,DLP,mGy.cm,0\n", false, 0, "line 1: a reference level must be above zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReferenceLevels levels;
        std::string error;
        EXPECT_EQ(levels.loadText(c.text, &error), c.ok);
        // The message is compared in full, with the number of the offending line counted from 1.
        // It must be empty when the file was accepted.
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            // The number of levels is checked for accepted files; for a refused one the table's 0
            // is a mere filler.
            EXPECT_EQ(levels.size(), c.levels);
        }
    }
}

TEST(ExportTest, PercentileInterpolatesAsTheSpreadsheetDoes) {
    // Results of PERCENTILE.INC in the spreadsheet program.
    struct Case {
        // Already in ascending order, as percentile() expects its input. For {15, 20, 35, 40, 50}
        // and 0.4 the rank is 4 x 0.4 = 1.6, so the result is 20 + 0.6 x (35 - 20) = 29. The last
        // cases cover a single value and the upper end.
        std::vector<double> sorted;
        double p;
        double expected;
    } cases[] = {
        {{1, 2, 3, 4}, 0.75, 3.25},      {{1, 2, 3, 4}, 0.5, 2.5}, {{15, 20, 35, 40, 50}, 0.75, 40},
        {{15, 20, 35, 40, 50}, 0.4, 29}, {{7}, 0.75, 7},           {{2, 10}, 1.0, 10},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(DoseStatistics::percentile(c.sorted, c.p), c.expected) << c.p;
}

// One CT report with a Latin-1 description, in a file declared ISO-8859-1.
const char kCriteriaFile[] =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><root>"
    "<Query_Criteria Query_Dicom_Node=\"CT_NODE\" Query_Patient_ID=\"P1*\" Query_Serial_Number=\"4711\" "
    "Query_Include_Topo=\"N\" Procedure_reported=\"Computed Tomography X-ray\" Version=\"2\">"
    "<DoseInfo PatientID=\"P1\" StudyDescription=\"Th\xF6rax, \"\"\" StudyDate=\"20240305\" "
    "StudyTime=\"101530\">"
    "<CT_Acquisition Acquisition_Protocol=\"Head\" Mean_CTDIvol=\"12.5 mGy\" DLP=\"300 mGy.cm\" "
    "Irradiation_Event_UID=\"1.2.3\"/></DoseInfo></Query_Criteria></root>";

// Two reports of one study that share an event: the earlier is cut to its own event, and the
// workbook's Summary counts every event once; the Criteria sheet counts the cut report.
TEST(ExportTest, AReportCutByDeduplicationAddsOnlyItsOwnEventsToTheSummary) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    SrHeader header;
    header.patientId = "OVERLAP";
    header.studyInstanceUid = "1.2.826.0.1.3680043.10.1234.78";
    // Makes the options for a CT report from pairs of event UID and DLP and the report's total.
    // The default acquisitions are cleared first, so the report holds the listed events and no
    // other.
    const auto options = [](const std::vector<std::pair<const char*, const char*>>& events,
                            const char* total) {
        SrCtOptions made;
        made.acquisitions.clear();
        for (const auto& [uid, dlp] : events) {
            SrCtAcquisition acquisition;
            acquisition.eventUid = uid;
            acquisition.dlp = dlp;
            made.acquisitions.push_back(acquisition);
        }
        made.dlpTotal = total;
        return made;
    };
    const std::string first = (dir / "first.dcm").string(), second = (dir / "second.dcm").string();
    // The first report has events of 100 and 50 with a total of 150, the second events of 50 and
    // 30 with a total of 80. The event of 50 has the same UID in both.
    ASSERT_TRUE(writeDoseSr(first, header,
                            makeCtReport(options({{"1.2.3.78.1", "100"}, {"1.2.3.78.2", "50"}}, "150"))));
    ASSERT_TRUE(writeDoseSr(second, header,
                            makeCtReport(options({{"1.2.3.78.2", "50"}, {"1.2.3.78.3", "30"}}, "80"))));
    const fs::path xml = dir / "study.xml";
    {
        // The workspace lives in a block of its own: what the export shows must come from the
        // saved file.
        SessionManager workspace;
        ASSERT_TRUE(ImportSrFiles({first, second}, QueryCriteria(), workspace, nullptr, 1));
        ASSERT_TRUE(SaveDoseReportFile(xml.string(), workspace));
        MsgCenter::instance()->clear();
    }
    ExportRequest request = requestFor(xml, dir, "study.xlsx");
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Workbook book = readWorkbook(request.outputFile);
    const Sheet& summary = book.sheets.at("Summary");
    const int total = summary.column("CT Dose Length Product Total");
    ASSERT_GT(total, 0);
    // Both reports are still there below the heading; the earlier was cut and not removed.
    ASSERT_EQ(summary.lastRow(), 3);
    std::vector<double> totals;
    for (int row = 2; row <= 3; ++row) {
        ASSERT_TRUE(summary.at(row, total)) << row;
        EXPECT_EQ(summary.at(row, total)->type, "n");
        totals.push_back(numberOf(summary.at(row, total)->value));
    }
    // The first keeps only its own event of 100; the second its whole total.
    EXPECT_EQ(totals, (std::vector<double>{100, 80}));
    const Sheet& criteria = book.sheets.at("Criteria");
    EXPECT_EQ(criteria.at(criteria.rowWith(1, "Reports cut by de-duplication"), 2)->value, "1.0");
}

// Two projection reports of 2016 and 2018, as an import of their files saved them.
TEST(ExportTest, TheRequestsCriteriaFilterTheFileAndTheCriteriaSheetShowsWhatWasApplied) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    const fs::path xml = dir / "xray.xml";
    {
        SelectSrType(SrType::ProjectionXray);
        SessionManager workspace;
        ASSERT_TRUE(ImportSrFiles({testsupport::rdsrFile("RF-RDSR-Siemens-Zee.dcm").string(),
                                   testsupport::rdsrFile("RF-RDSR-Philips_Azurion.dcm").string()},
                                  QueryCriteria(), workspace, nullptr, 1));
        ASSERT_EQ(workspace.rowCount(), 2);
        ASSERT_TRUE(SaveDoseReportFile(xml.string(), workspace));
        MsgCenter::instance()->clear();
        SelectSrType(SrType::Ct);
    }
    ExportRequest request = requestFor(xml, dir, "2018.xlsx");
    // Sets one criterion, a first study date. Of the two reports the one of 2018-10-04 meets it,
    // so one is exported and one is counted as filtered out.
    QueryCriteria criteria;
    OptionalDate from = CalendarDate::parse("2018-01-01");
    criteria.setStudyDateFrom(from);
    request.criteria = criteria;
    std::string error;
    ExportResult result;
    ASSERT_TRUE(ExportSpreadsheet(request, &error, &result)) << error;
    EXPECT_EQ(result.reports, 1);
    EXPECT_EQ(result.filteredOut, 1);
    const Workbook book = readWorkbook(request.outputFile);
    const Sheet& sheet = book.sheets.at("Criteria");
    const struct {
        const char* label;
        // Reports and study dates describe what is left after filtering, so first and last date
        // are the same day.
        const char* value;
    } entries[] = {{"Reports", "1.0"},
                   {"First study date", "2018-10-04"},
                   {"Last study date", "2018-10-04"},
                   {"Study date from", "2018-01-01"},
                   {"Filtered out", "1.0"}};
    for (const auto& e : entries) {
        const int row = sheet.rowWith(1, e.label);
        ASSERT_GT(row, 0) << e.label;
        EXPECT_EQ(sheet.at(row, 2)->value, e.value) << e.label;
    }
    // The sheet also tells of the criteria of the original import. The applied ones must stand
    // below their own heading, so the two cannot be confused.
    EXPECT_LT(sheet.rowWith(1, "Export criteria"), sheet.rowWith(1, "Study date from"));
    // The import filled in no to-date of its own, and topograms are a CT matter.
    EXPECT_EQ(sheet.rowWith(1, "Study date to"), 0);
    EXPECT_EQ(sheet.rowWith(1, "Include topograms"), 0);

    // Criteria that leave nothing write nothing.
    criteria.setStudyDateFrom(CalendarDate::parse("2030-01-01"));
    request.criteria = criteria;
    request.outputFile = (dir / "none.xlsx").string();
    // A filter that leaves no report is a failure with a message that gives the number, and no
    // empty workbook may be left behind.
    EXPECT_FALSE(ExportSpreadsheet(request, &error, &result));
    EXPECT_NE(error.find("all 2 filtered out"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(request.outputFile));
}

// CT files of 87 kg and 67 years, 75 kg and 42 years, 75 kg and 100 years,
// and one without a weight, imported as they are; the export keeps those the
// weight and age ranges let through, as the window's export asks for them.
TEST(ExportTest, WeightAndAgeRangesFilterTheExportedReports) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    const fs::path xml = dir / "ct.xml";
    {
        SessionManager workspace;
        std::vector<std::string> files;
        for (const char* name : {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "CT-RDSR-ToshibaPixelMed.dcm",
                                 "CT-RDSR-Siemens_Flash-QA-DS.dcm", "CT-RDSR-GEPixelMed.dcm"})
            files.push_back(testsupport::rdsrFile(name).string());
        ASSERT_TRUE(ImportSrFiles(files, QueryCriteria(), workspace, nullptr, 1));
        // Fixes the starting point: one session with four reports. If the import had split or
        // merged them, the counts of filtered reports below would mean something else.
        ASSERT_EQ(workspace.sessions().size(), 1u);
        ASSERT_EQ(workspace.sessions().front()->reportCount(), 4);
        ASSERT_TRUE(SaveDoseReportFile(xml.string(), workspace));
        MsgCenter::instance()->clear();
    }
    const std::string out = (dir / "ranges.xlsx").string();
    // The weight range drops the patient of 87 kg and the file without a weight, and the age limit
    // drops the one of 100 years. The patient of 75 kg and 42 years is left, and the sheet must
    // say that three were filtered out.
    const auto run = testsupport::runCommand(
        std::string(VELORA_CLI) + " export --config " + (dir / "none.xml").string() +
        " --weight-from 70 --weight-to 80" + " --age-to 99.5 -o " + out + " " + xml.string());
    ASSERT_EQ(run.status, 0);
    const Workbook book = readWorkbook(out);
    const Sheet& summary = book.sheets.at("Summary");
    ASSERT_EQ(summary.lastRow(), 2);
    const int age = summary.column("PatientsAge");
    ASSERT_GT(age, 0);
    EXPECT_EQ(summary.at(2, age)->value, "042Y");
    const Sheet& criteria = book.sheets.at("Criteria");
    const int applied = criteria.rowWith(1, "Export criteria");
    ASSERT_GT(applied, 0);
    const std::pair<const char*, const char*> shown[] = {{"Weight from (kg)", "70.0"},
                                                         {"Weight to (kg)", "80.0"},
                                                         {"Age to (years)", "99.5"},
                                                         {"Filtered out", "3.0"}};
    for (const auto& [label, value] : shown) {
        // Searching from the "Export criteria" row finds the applied range and not an entry of the
        // same name that describes the session's import.
        const int row = criteria.rowWith(1, label, applied);
        ASSERT_GT(row, applied) << label;
        EXPECT_EQ(criteria.at(row, 2)->value, value) << label;
    }
    EXPECT_EQ(criteria.rowWith(1, "Age from (years)"), 0);
}

TEST(ExportTest, CriteriaSheetShowsTheWeightAndAgeRangesGiven) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    std::string content(kCriteriaFile);
    // The constant has three quotation marks in a row at the end of the description. They become
    // an escaped one that belongs to the text and a plain one that closes the attribute, without
    // which the file would not be well-formed XML.
    content.replace(content.find("\"\"\""), 3, "&quot;\"");
    content.replace(content.find(" Query_Include_Topo"), 0,
                    R"( Query_Weight_From="50" Query_Weight_To="90.5" Query_Age_To="15")");
    // The report is read with the criteria, so it must fit them.
    content.replace(content.find(" StudyDate="), 0, R"( PatientsWeight="70" PatientsAge="010Y")");
    testsupport::writeFile(dir / "criteria.xml", content);
    ExportRequest request = requestFor(dir / "criteria.xml", dir, "ranges.xlsx");
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Workbook book = readWorkbook(request.outputFile);
    const Sheet& criteria = book.sheets.at("Criteria");
    const std::pair<const char*, const char*> shown[] = {
        {"Weight from (kg)", "50.0"}, {"Weight to (kg)", "90.5"}, {"Age to (years)", "15.0"}};
    // These ranges come from the file's own query, so they must appear below the heading of its
    // session.
    const int session = criteria.rowWith(1, "Session 1");
    ASSERT_GT(session, 0);
    for (const auto& [label, value] : shown) {
        const int row = criteria.rowWith(1, label);
        ASSERT_GT(row, session) << label;
        ASSERT_TRUE(criteria.at(row, 2)) << label;
        EXPECT_EQ(criteria.at(row, 2)->type, "n") << label;
        EXPECT_EQ(criteria.at(row, 2)->value, value) << label;
    }
    EXPECT_EQ(criteria.rowWith(1, "Age from (years)"), 0);
}

TEST(ExportTest, CriteriaSheetTellsWhereTheDataCameFromAndTextsAreUtf8) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    std::string content(kCriteriaFile);
    // The quote in the description is written escaped, as the writer would.
    content.replace(content.find("\"\"\""), 3, "&quot;\"");
    testsupport::writeFile(dir / "criteria.xml", content);
    ExportRequest request = requestFor(dir / "criteria.xml", dir, "summary.xlsx");
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Workbook book = readWorkbook(request.outputFile);
    const Sheet& criteria = book.sheets.at("Criteria");
    // The type is checked along with the text: a patient ID pattern or serial number must stay a
    // text even when it consists of digits, as "4711" does, while counts are real numbers.
    struct Expected {
        const char* label;
        const char* type;
        const char* value;
    } entries[] = {
        {"Velora version", "s", "2"},
        {"Source file", "s", "criteria.xml"},
        {"Report type", "s", "Computed Tomography X-ray"},
        {"Reports", "n", "1.0"},
        {"DICOM node", "s", "CT_NODE"},
        {"Patient ID", "s", "P1*"},
        {"Serial number", "s", "4711"},
        {"Include topograms", "s", "No"},
    };
    for (const Expected& e : entries) {
        const int row = criteria.rowWith(1, e.label);
        ASSERT_GT(row, 0) << e.label;
        const Cell* value = criteria.at(row, 2);
        ASSERT_TRUE(value) << e.label;
        EXPECT_EQ(value->type, e.type) << e.label;
        EXPECT_EQ(value->value, e.value) << e.label;
    }
    EXPECT_GT(criteria.rowWith(1, "Session 1"), 0);
    // The span the data really cover; no criterion that was not given.
    for (const char* label : {"First study date", "Last study date"}) {
        const int row = criteria.rowWith(1, label);
        ASSERT_GT(row, 0) << label;
        EXPECT_EQ(criteria.at(row, 2)->type, "d");
        EXPECT_EQ(criteria.at(row, 2)->value, "2024-03-05");
    }
    // Criteria that were not given have no row at all, which differs from a row with an empty
    // value. "Export criteria" is missing too, because the request carried none.
    for (const char* absent : {"Study date from", "Study date to", "Gender", "Export criteria"})
        EXPECT_EQ(criteria.rowWith(1, absent), 0) << absent;
    EXPECT_EQ(criteria.at(criteria.rowWith(1, "Reports cut by de-duplication"), 2)->value, "0.0");
    const int exported = criteria.rowWith(1, "Exported");
    ASSERT_GT(exported, 0);
    EXPECT_EQ(criteria.at(exported, 2)->type, "dt");

    // No range was given: none is shown.
    for (const char* label : {"Weight from (kg)", "Weight to (kg)", "Age from (years)", "Age to (years)"})
        EXPECT_EQ(criteria.rowWith(1, label), 0) << label;

    const Sheet& summary = book.sheets.at("Summary");
    const Cell* description = summary.at(2, summary.column("StudyDescription"));
    ASSERT_TRUE(description);
    // The file declares ISO-8859-1 and stores the ö as the one byte F6; the workbook must hold it
    // as the two UTF-8 bytes C3 B6. The escaped quotation mark comes back as a plain one.
    EXPECT_EQ(description->value, "Th\xC3\xB6rax, \"");
    EXPECT_EQ(summary.at(2, summary.column("StudyTime"))->type, "t");
    EXPECT_EQ(summary.at(2, summary.column("StudyTime"))->value, "10:15:30");
    EXPECT_EQ(summary.heading(summary.column("Largest Mean CTDIvol")), "Largest Mean CTDIvol (mGy)");
    EXPECT_EQ(summary.at(2, summary.column("Largest Mean CTDIvol"))->value, "12.5");
    EXPECT_EQ(summary.at(2, summary.column("Acquisition Protocols"))->value, "Head");

    // The CSV of the same file: UTF-8 and RFC 4180 quoting, read back by the csv module.
    request.format = ExportFormat::Csv;
    request.outputFile = (dir / "summary.csv").string();
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Sheet csv = readCsv(request.outputFile);
    // Column numbers are looked up in the workbook's Summary and used for the CSV, so this also
    // shows that both have the same columns in the same places.
    EXPECT_EQ(csv.at(2, summary.column("StudyDescription"))->value, "Th\xC3\xB6rax, \"");
    EXPECT_EQ(csv.at(2, summary.column("StudyDate"))->value, "2024-03-05");
}

// Exports the same file twice and compares field by field in both directions: CSV fields against
// cells in the first loop, and cells without a CSV field in the last.
TEST(ExportTest, CsvHoldsWhatTheDetailsSheetHolds) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    const fs::path xml = importedFile(dir, SrType::ProjectionXray, {"RF-", "DX-"});
    ExportRequest request = requestFor(xml, dir, "out.xlsx");
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    request.format = ExportFormat::Csv;
    request.outputFile = (dir / "out.csv").string();
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;

    const Sheet details = readWorkbook(dir / "out.xlsx").sheets["Details"];
    const Sheet csv = readCsv(request.outputFile);
    ASSERT_GT(details.lastRow(), 10);
    EXPECT_EQ(csv.lastRow(), details.lastRow());
    int numbers = 0, dates = 0;
    for (const auto& [where, field] : csv.cells) {
        const Cell* cell = details.at(where.first, where.second);
        SCOPED_TRACE("row " + std::to_string(where.first) + " column " + std::to_string(where.second));
        // An absent cell of the workbook corresponds to an empty CSV field, since a CSV line
        // cannot leave a field out.
        if (!cell) {
            EXPECT_EQ(field.value, "");
        } else if (cell->type == "n") {
            ++numbers;
            EXPECT_EQ(numberOf(field.value), numberOf(cell->value)) << field.value;
        } else {
            // Adds 1 for each cell that is neither number nor text, that is, for dates and times.
            // The counters are checked after the loop, to be sure that the sheet had enough of
            // each kind.
            dates += cell->type != "s";
            // A text that a spreadsheet program would evaluate is guarded in the CSV.
            // Numbers stay numbers: sign, digits with one point, an exponent.
            const std::string& text = cell->value;
            // Walks over the text by hand to decide whether it is a number: an optional sign,
            // digits and point, an optional exponent. It is one when the walk reaches the end.
            // "-2.5e3" does; "-2+3" stops at the plus sign, so it counts as text that could be
            // evaluated.
            std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
            const std::size_t digitsFrom = i;
            while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
                ++i;
            if (i > digitsFrom && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
                // Steps over the e and, if one follows, the sign of the exponent. The position may
                // then be past the last character, which is why the loop below tests the length
                // first.
                i += i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '+') ? 2 : 1;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                    ++i;
            }
            // At least one digit or point must have been passed, so a lone "-" is not a number and
            // gets the guard.
            const bool number = i > digitsFrom && i == text.size();
            const bool guarded = cell->type == "s" && !text.empty() &&
                                 std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
                                 !number;
            // The guard is an apostrophe before the text. It is expected in the CSV alone; the
            // workbook's cell, with its type "s", holds the text unchanged.
            EXPECT_EQ(field.value, (guarded ? "'" : "") + cell->value);
        }
    }
    EXPECT_GT(numbers, 100);
    EXPECT_GT(dates, 10);
    for (const auto& [where, cell] : details.cells)
        EXPECT_TRUE(csv.at(where.first, where.second)) << where.first << "," << where.second;
}

// A cell holds 32 767 characters as the spreadsheet program counts them
// (a character beyond U+FFFF counts two), whatever their bytes; each cut
// cell is named in the Criteria sheet. A link as output stays a link.
TEST(ExportTest, LongTextsAreCutAtTheCellLimitInCharactersAndNamed) {
    // The first case lies exactly on the limit and must stay whole. In the third, 20 000
    // characters count as 40 000; the limit of 32 767 is odd, so 16 383 whole characters fit,
    // counting 32 766, and no half of a character may remain.
    REQUIRE_READER();
    const struct {
        const char* what;
        std::string character; // UTF-8
        std::size_t count;
        std::size_t kept; // characters read back
        bool cut;
    } cases[] = {
        {"two-byte letters at the limit", "\xC3\xA9", 32767, 32767, false},
        {"two-byte letters over it", "\xC3\xA9", 40000, 32767, true},
        {"characters beyond U+FFFF", "\xF0\x9F\x98\x80", 20000, 16383, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        std::string text;
        for (std::size_t i = 0; i < c.count; ++i)
            text += c.character;
        testsupport::writeFile(dir / "long.xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria "
                               "Query_Dicom_Node=\"N\" Procedure_reported=\"Computed Tomography X-ray\" "
                               "Version=\"2\"><DoseInfo PatientID=\"P1\" StudyDescription=\"" +
                                   text +
                                   "\"><CT_Acquisition Irradiation_Event_UID=\"1.2.3\"/></DoseInfo>"
                                   "</Query_Criteria></root>");
        // The output path is a symbolic link to a file that already exists. The link must still be
        // one afterwards and the workbook must be found in the file it points to, so the export
        // may not simply put a new file in the link's place.
        const fs::path real = dir / "real.xlsx";
        testsupport::writeFile(real, "earlier");
        fs::create_symlink(real, dir / "link.xlsx");
        ExportRequest request = requestFor(dir / "long.xml", dir, "link.xlsx");
        std::string error;
        ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
        EXPECT_TRUE(fs::is_symlink(dir / "link.xlsx"));
        const Workbook book = readWorkbook(real);
        const Sheet& summary = book.sheets.at("Summary");
        const int column = summary.column("StudyDescription");
        ASSERT_GT(column, 0);
        const Cell* cell = summary.at(2, column);
        ASSERT_TRUE(cell);
        // Size in bytes: 32 767 letters of two bytes are 65 534 bytes. The next check compares the
        // text itself with the beginning of the original.
        EXPECT_EQ(cell->value.size(), c.kept * c.character.size());
        EXPECT_EQ(cell->value, text.substr(0, c.kept * c.character.size()));
        const Sheet& criteria = book.sheets.at("Criteria");
        const int row = criteria.rowWith(1, "Text cut at 32767 characters");
        // The row naming cut cells must exist when a text was cut and be missing when none was.
        EXPECT_EQ(row > 0, c.cut);
        if (row > 0) {
            std::string letter;
            // Turns a column number into its letters. There is no letter for zero, hence the minus
            // 1 in both steps: 28 gives 27 % 26 = 1, which is B, then 27 / 26 = 1, which gives A,
            // so the name is "AB".
            for (int n = column; n > 0; n = (n - 1) / 26)
                letter.insert(letter.begin(), char('A' + (n - 1) % 26));
            EXPECT_EQ(criteria.at(row, 2)->value, "Summary!" + letter + "2 (StudyDescription)");
        }
    }
}

// A long text in a column of numbers stands in its "(as stored)" column,
// and the Criteria sheet names that column.
TEST(ExportTest, ALongTextBesideTheNumbersIsNamedByItsAsStoredColumn) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    // The first event has a proper dose and the second a text of 40 000 characters in the same
    // attribute. The text cannot be converted, so the column gets an "(as stored)" neighbour, and
    // it is there that the text is too long.
    testsupport::writeFile(
        dir / "long.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria "
        "Query_Dicom_Node=\"N\" Procedure_reported=\"Computed Tomography X-ray\" "
        "Version=\"2\"><DoseInfo PatientID=\"P1\"><CT_Acquisition Irradiation_Event_UID=\"1.2.3\" "
        "Mean_CTDIvol=\"12 mGy\"/><CT_Acquisition Irradiation_Event_UID=\"1.2.4\" Mean_CTDIvol=\"" +
            std::string(40000, 'x') + "\"/></DoseInfo></Query_Criteria></root>");
    ExportRequest request = requestFor(dir / "long.xml", dir, "out.xlsx");
    request.layout = ExportTemplate::Details;
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Workbook book = readWorkbook(request.outputFile);
    const Sheet& details = book.sheets.at("Details");
    int column = 0;
    // Looks for the exact heading over the first 200 columns, more than the sheet is expected to
    // use. The loop ends with the first hit.
    for (int c = 1; c <= 200 && column == 0; ++c)
        if (details.heading(c) == "Mean CTDIvol (as stored)")
            column = c;
    ASSERT_GT(column, 0);
    ASSERT_TRUE(details.at(3, column));
    EXPECT_EQ(details.at(3, column)->value, std::string(32767, 'x'));
    const Sheet& criteria = book.sheets.at("Criteria");
    const int row = criteria.rowWith(1, "Text cut at 32767 characters");
    ASSERT_GT(row, 0);
    std::string letter;
    for (int n = column; n > 0; n = (n - 1) / 26)
        letter.insert(letter.begin(), char('A' + (n - 1) % 26));
    // The cell is in row 3, the second event's line, and the heading in parentheses is that of the
    // neighbour column, its own parentheses included. Naming the numeric column would send the
    // reader to an empty cell.
    EXPECT_EQ(criteria.at(row, 2)->value, "Details!" + letter + "3 (Mean CTDIvol (as stored))");
}

// Hostile texts of dose SRs: each imported and saved alone (declaring its own
// encoding), then all in one file; every file reads back, and the xlsx and
// CSV exports hold the texts as texts, none as a formula.
TEST(ExportTest, HostileReportTextsGiveReadableFilesAndNoFormula) {
    REQUIRE_READER();
    const std::string fffd = "\xEF\xBF\xBD";
    // The text goes into the file as bytes in the declared character set; the expected one is what
    // must come back as UTF-8. Control characters and bytes the set does not define become U+FFFD,
    // a tab stays, and the escape sequences that switch sets are consumed. The last four begin
    // with characters a spreadsheet program takes for a formula.
    const struct Case {
        const char* what;
        const char* characterSet;
        std::string text;
        std::string expected; // read back, as UTF-8
    } cases[] = {
        {"C0 controls", "ISO_IR 100",
         "A\x01"
         "B\x1B"
         "C\tD\xE9",
         "A" + fffd + "B" + fffd + "C\tD\xC3\xA9"},
        {"ISO 2022 IR 87", "ISO 2022 IR 6\\ISO 2022 IR 87", "\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B",
         "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E"},
        {"ISO 2022 IR 87 alone", "ISO 2022 IR 87", "\x1B$BF|K\\\x1B(B", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"ISO 2022 IR 149", "\\ISO 2022 IR 149", "\x1B$)C\xB1\xE8\xC8\xF1\xC1\xDF",
         "\xEA\xB9\x80\xED\x9D\xAC\xEC\xA4\x91"},
        {"JIS X 0201 katakana", "ISO_IR 13", "\xB1\xB2\xB3", "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3"},
        {"bytes ISO-8859-3 does not define", "ISO_IR 109", "x\xA5y", "x" + fffd + "y"},
        {"formula =", "ISO_IR 100", "=HYPERLINK(\"http://x.test\",\"y\")",
         "=HYPERLINK(\"http://x.test\",\"y\")"},
        {"formula +", "ISO_IR 100", "+1+cmd|' /C calc'!A0", "+1+cmd|' /C calc'!A0"},
        {"formula -", "ISO_IR 100", "-2+3", "-2+3"},
        {"formula @", "ISO_IR 100", "@SUM(A1:A9)", "@SUM(A1:A9)"},
    };
    testsupport::ScratchDir dir;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SrCtOptions options;
        // A UID prefix of its own keeps the reports' events apart, so importing the files together
        // does not cut one as a duplicate of another. The patient ID "H" with the index is used to
        // find the row again later.
        options.uidPrefix = std::string(kSrUidRoot) + "21." + std::to_string(i);
        SrHeader header;
        header.patientId = "H" + std::to_string(i);
        header.specificCharacterSet = cases[i].characterSet;
        header.studyDescription = cases[i].text;
        files.push_back((dir / ("h" + std::to_string(i) + ".dcm")).string());
        std::string error;
        ASSERT_TRUE(writeDoseSr(files.back(), header, makeCtReport(options), &error)) << error;
    }
    // Imports the files, saves them and opens the result. The number of reports must be the same
    // after each step, so a text that spoiled the XML shows up as an invalid file or as a lost
    // report.
    auto saveAndReadBack = [&](const std::vector<std::string>& inputs, const fs::path& path) {
        SelectSrType(SrType::Ct);
        SessionManager workspace;
        EXPECT_TRUE(ImportSrFiles(inputs, QueryCriteria(), workspace));
        drain();
        EXPECT_EQ(workspace.rowCount(), int(inputs.size()));
        std::string error;
        EXPECT_TRUE(SaveDoseReportFile(path.string(), workspace, &error)) << error;
        drain();
        SessionManager opened;
        DoseReportReadResult result;
        EXPECT_TRUE(ReadDoseReportFile(path.string(), opened, &result));
        drain();
        EXPECT_FALSE(result.invalidFile);
        EXPECT_EQ(opened.rowCount(), int(inputs.size()));
    };
    // Alone, each file may be saved in an encoding that suits it, so every text is tried by itself
    // before the mixture.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        saveAndReadBack({files[i]}, dir / "one.xml");
    }
    saveAndReadBack(files, dir / "all.xml");
    // Texts of several character sets can share one file in UTF-8, whatever the single files
    // declared.
    EXPECT_EQ(ProbeEncoding((dir / "all.xml").string()), "UTF-8");

    ExportRequest request = requestFor(dir / "all.xml", dir, "all.xlsx");
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    request.format = ExportFormat::Csv;
    request.outputFile = (dir / "all.csv").string();
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Sheet summary = readWorkbook(dir / "all.xlsx").sheets["Summary"];
    const Sheet csv = readCsv(dir / "all.csv");
    // "f" is the type openpyxl gives a cell with a formula. The whole sheet is searched and not
    // just the description column.
    for (const auto& [where, cell] : summary.cells)
        EXPECT_NE(cell.type, "f") << where.first << "," << where.second << ": " << cell.value;
    const int idColumn = summary.column("PatientID");
    const int descriptionColumn = summary.column("StudyDescription");
    ASSERT_GT(idColumn, 0);
    ASSERT_GT(descriptionColumn, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const int row = summary.rowWith(idColumn, "H" + std::to_string(i));
        ASSERT_GT(row, 0);
        const Cell* text = summary.at(row, descriptionColumn);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->type, "s");
        EXPECT_EQ(text->value, cases[i].expected);
        const int csvRow = csv.rowWith(idColumn, "H" + std::to_string(i));
        ASSERT_GT(csvRow, 0);
        // The four formula texts get the apostrophe in the CSV and nowhere else. "-2+3" is among
        // them: it begins like a number but is not one.
        const bool formula = std::string_view("=+-@").find(cases[i].expected[0]) != std::string_view::npos;
        EXPECT_EQ(csv.at(csvRow, descriptionColumn)->value, (formula ? "'" : "") + cases[i].expected);
    }
}

// The survey shares the reports out among threads and merges their columns
// in report order: every split must give what one pass over the texts gives.
TEST(ExportTest, ColumnSurveyedInPartsMatchesOnePass) {
    using Type = ExportColumn::Type;
    // A column is described by its type and the dimension it is expected to have. The headings
    // show how many slots the texts call for: one for numbers or texts, and a second for what must
    // stay as stored.
    struct Case {
        const char* name;
        Type type;
        UnitDimension expected;
        std::vector<std::string> texts;
        std::vector<std::string> headings; // after the whole pass
    };
    const std::string mGyCm = "mGy\xC2\xB7"
                              "cm";
    const Case cases[] = {
        {"one unit", Type::Measure, UnitDimension::None, {"1.5 mGy", "", "12.25 mGy", "3 mGy"}, {"Q (mGy)"}},
        {"vendors' spellings of one unit",
         Type::Measure,
         UnitDimension::None,
         {"1590 mGycm", "475.04 mGy.cm", "", "2 mGy cm"},
         {"Q (" + mGyCm + ")"}},
        {"units of one dimension converted",
         Type::Measure,
         UnitDimension::None,
         {"1 mGy", "2 mGy", "", "0.003 Gy", "4 mGy"},
         {"Q (mGy)"}},
        {"a unit of another dimension later",
         Type::Measure,
         UnitDimension::None,
         {"", "7 mGy", "8 mm"},
         {"Q (mGy)", "Q (as stored)"}},
        {"a text among numbers",
         Type::Measure,
         UnitDimension::None,
         {"1 mGy", "", "n/a", "2 mGy"},
         {"Q (mGy)", "Q (as stored)"}},
        {"a dose quantity without units",
         Type::Measure,
         UnitDimension::DoseLength,
         {"586.34", "", "12"},
         {"Q (" + mGyCm + ")", "Q (as stored)"}},
        {"an unknown unit",
         Type::Measure,
         UnitDimension::DoseArea,
         {"3 furlongs", "0.1 Gy.m2"},
         {"Q (Gy\xC2\xB7"
          "cm\xC2\xB2)",
          "Q (as stored)"}},
        {"bare numbers without a dimension", Type::Measure, UnitDimension::None, {"24", "", "25"}, {"Q"}},
        {"coded texts", Type::Measure, UnitDimension::None, {"Spiral Acquisition", "", "Stationary"}, {"Q"}},
        {"the first value has the unit",
         Type::Count,
         UnitDimension::None,
         {"", "", "21 events", "3 events"},
         {"Q"}},
        {"dates and an odd one",
         Type::Date,
         UnitDimension::None,
         {"20240305", "", "2024.03.06", "not a date at all"},
         {"Q"}},
        {"texts, the widest in the middle",
         Type::Text,
         UnitDimension::None,
         {"ab", "Th\xC3\xB6rax wide text", "", "c"},
         {"Q"}},
    };
    // Takes the column that saw the texts in one pass as the standard, then tries each place to
    // cut the list in two. Four texts give five splits, the first and last of which leave one part
    // empty, as a thread without values for the column would.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportColumn whole("Q", c.type, c.expected);
        for (const std::string& text : c.texts)
            whole.observe(text);
        std::vector<std::string> headings;
        for (std::size_t slot = 0; slot < whole.slotCount(); ++slot)
            headings.push_back(whole.heading(slot));
        EXPECT_EQ(headings, c.headings);
        for (std::size_t split = 0; split <= c.texts.size(); ++split) {
            SCOPED_TRACE("split at " + std::to_string(split));
            // Both parts are built with the same name, type and dimension. The second is merged
            // into the first, so the first has to be the one with the earlier texts; "the first
            // value has the unit" depends on that order.
            ExportColumn first("Q", c.type, c.expected), second("Q", c.type, c.expected);
            for (std::size_t i = 0; i < c.texts.size(); ++i)
                (i < split ? first : second).observe(c.texts[i]);
            first.merge(second);
            // Fatal, since the loop below reads slots by index from both columns.
            ASSERT_EQ(first.slotCount(), whole.slotCount());
            EXPECT_EQ(first.numeric(), whole.numeric());
            for (std::size_t slot = 0; slot < whole.slotCount(); ++slot) {
                EXPECT_EQ(first.heading(slot), whole.heading(slot));
                EXPECT_EQ(first.width(slot), whole.width(slot));
            }
            // Placing is checked after the merge and not during it: where a text goes, and as what
            // number, can depend on values seen later, such as a unit that turns up in the second
            // part.
            for (const std::string& text : c.texts) {
                EXPECT_EQ(first.plainText(text), whole.plainText(text));
                EXPECT_EQ(first.place(text).slot, whole.place(text).slot);
                EXPECT_EQ(first.place(text).number, whole.place(text).number);
            }
        }
    }
    // Where the values of a mixed column go.
    ExportColumn column("Q", Type::Measure, UnitDimension::Dose);
    for (const char* text : {"0.003 Gy", "586.34", "8 mm"})
        column.observe(text);
    EXPECT_EQ(column.place("0.003 Gy").slot, 0u);
    EXPECT_EQ(column.place("0.003 Gy").number, 3.0);
    EXPECT_EQ(column.place("586.34").slot, 1u);
    EXPECT_FALSE(column.place("586.34").number.has_value());
    EXPECT_EQ(column.place("8 mm").slot, 1u);
    EXPECT_EQ(column.plainText("0.003 Gy"), "3");
}

// A mammography sweep reports an exposure per pulse: the exposure column adds
// them up; kV and mA per pulse have no sum and stay as stored.
TEST(ExportTest, PerPulseExposuresAreSummedOtherPerPulseValuesStayAsStored) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    SrMammoOptions options;
    // The first event has two tube voltages and two exposures, the second a single exposure. The
    // first voltage of 28 kV comes from the options' defaults, as the stored text checked below
    // shows.
    options.events.resize(2);
    options.events[0].furtherKvps = {"29"};
    options.events[0].exposures = {"2277", "21685"};
    options.events[1].exposures = {"6220"};
    const fs::path sr = dir / "sweep.dcm";
    ASSERT_TRUE(writeDoseSr(sr.string(), {}, makeMammoReport(options)));
    SelectSrType(SrType::Mammography);
    SessionManager workspace;
    ASSERT_TRUE(ImportSrFiles({sr.string()}, QueryCriteria(), workspace));
    drain();
    const fs::path xml = dir / "sweep.xml";
    ASSERT_TRUE(SaveDoseReportFile(xml.string(), workspace));
    drain();
    SelectSrType(SrType::Ct);
    ExportRequest request = requestFor(xml, dir, "out.xlsx");
    request.configFile = configWith(dir, SrType::Mammography, {"KVP", "Exposure"}).string();
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    const Sheet details = readWorkbook(request.outputFile).sheets["Details"];
    const int exposure = details.column("Exposure");
    EXPECT_EQ(details.heading(exposure), "Exposure (mAs)");
    EXPECT_FALSE(hasHeading(details, "Exposure (as stored)"));
    ASSERT_TRUE(details.at(2, exposure) && details.at(3, exposure));
    // 2277 + 21685 = 23 962 µAs, divided by 1000 gives 23.962 mAs. The second event's single 6220
    // gives 6.22. Both are numbers in one unit, so the column needs no "(as stored)" neighbour.
    expectNumberNear(numberOf(details.at(2, exposure)->value), 23.962);
    expectNumberNear(numberOf(details.at(3, exposure)->value), 6.22);
    const int kvp = details.column("KVP");
    EXPECT_EQ(details.heading(kvp), "KVP (kV)");
    EXPECT_EQ(details.heading(kvp + 1), "KVP (as stored)");
    // Adding voltages would make no sense, so the event has no number and its values stand side by
    // side as text in the next column. The other event, with a single voltage, keeps its number.
    EXPECT_EQ(details.at(2, kvp), nullptr);
    EXPECT_EQ(details.at(2, kvp + 1)->value, "28 kV / 29 kV");
    EXPECT_EQ(details.at(3, kvp)->value, "28.0");
}

TEST(ExportTest, SheetStopsAtTheRowLimitInConstantMemoryMode) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    const fs::path xml = importedFile(dir, SrType::Ct, {"CT-"});
    ExportRequest request = requestFor(xml, dir, "out.xlsx");
    request.layout = ExportTemplate::Details;
    // A limit of five rows forces the cut, and a threshold of 0 rows makes the export use
    // constant-memory mode even for this small file.
    request.maxRowsPerSheet = 5;
    request.constantMemoryRows = 0;
    std::string error;
    ExportResult result;
    ASSERT_TRUE(ExportSpreadsheet(request, &error, &result)) << error;
    EXPECT_TRUE(result.constantMemory);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.truncatedSheet, "Details");
    // The result tells how many rows there would have been, so a caller can report the loss. The
    // rows written do not count the heading: five rows end in sheet row 6.
    EXPECT_GT(result.truncatedRowCount, 5);
    EXPECT_EQ(result.rows, 5);
    const Sheet details = readWorkbook(request.outputFile).sheets["Details"];
    EXPECT_EQ(details.lastRow(), 6);
    EXPECT_EQ(details.heading(details.column("Mean CTDIvol")), "Mean CTDIvol (mGy)");
    for (int row = 2; row <= 6; ++row) {
        if (const Cell* cell = details.at(row, details.column("Mean CTDIvol"))) {
            EXPECT_EQ(cell->type, "n");
        }
    }
}

// Three outcomes are told apart by the exit status: 0 for success, 1 when the input cannot be read
// or used, 2 when the command line itself is wrong. The cases go from missing arguments through
// unknown values to files that are absent, malformed or not DICOM.
TEST(ExportTest, CommandLineTellsUsageErrorsFromFailures) {
    REQUIRE_READER();
    testsupport::ScratchDir dir;
    const fs::path xml = importedFile(dir, SrType::Ct, {"CT-RDSR-Siemens-Multi-1"});
    testsupport::writeFile(dir / "junk.dcm", "not dicom");
    testsupport::writeFile(dir / "broken.xml", "<root><DoseInfo/></root>");
    const std::string out = (dir / "out.xlsx").string();
    const std::string sr = testsupport::rdsrFile("CT-RDSR-Siemens-Multi-1.dcm").string();
    struct Case {
        std::string arguments;
        int status;
    } cases[] = {
        {"export", 2},
        {"export -o " + out, 2},
        {"export " + xml.string(), 2},
        {"export --template wide -o " + out + " " + xml.string(), 2},
        {"export --format ods -o " + out + " " + xml.string(), 2},
        {"export --frobnicate -o " + out + " " + xml.string(), 2},
        {"export --help", 0},
        {"export -o " + out + " " + (dir / "missing.xml").string(), 1},
        {"export -o " + out + " " + (dir / "broken.xml").string(), 1},
        {"export --type ct -o " + out + " " + (dir / "junk.dcm").string(), 1},
        {"export --template details -o " + out + " " + xml.string(), 0},
        {"export --type ct --format csv -o " + (dir / "sr.csv").string() + " " + sr, 0},
    };
    // The cases run in order and share one output path. The run with "--template details" is the
    // one that succeeds in writing it, so the workbook read after the loop is from that run.
    for (const Case& c : cases)
        EXPECT_EQ(testsupport::runCommand(std::string(VELORA_CLI) + " " + c.arguments).status, c.status)
            << c.arguments;
    EXPECT_EQ(readWorkbook(out).order, (std::vector<std::string>{"Details", "Statistics", "Criteria"}));
    const Sheet csv = readCsv(dir / "sr.csv");
    EXPECT_EQ(csv.heading(1), "PatientID");
    // One report read straight from a DICOM file gives a heading and one row.
    EXPECT_EQ(csv.lastRow(), 2);
}

// What openpyxl reads of a workbook, but the time of the export.
std::string dumpBesidesExportTime(const fs::path& workbook) {
    // The raw dump is kept as text and not parsed, so a comparison covers whatever the script
    // prints, styles and layout included, and not just what Sheet has a field for.
    const auto run = testsupport::runCommand(std::string(VELORA_PYTHON) + " " VELORA_READ_WORKBOOK " '" +
                                             workbook.string() + "'");
    EXPECT_EQ(run.status, 0) << "openpyxl could not read " << workbook;
    std::string kept;
    std::stringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("cell\tCriteria\t2\t2\t", 0) != 0) // "Exported", to the second
            kept += line + "\n";
    return kept;
}

// Where two texts part, with some of each from there; empty when they are equal.
std::string whereTheyDiffer(const std::string& actual, const std::string& expected) {
    if (actual == expected)
        return {};
    // Finds the first differing byte and shows up to 120 bytes from there of both texts, since the
    // dumps are too long to print whole. "abcd" and "abXd" give byte 2 with "cd" and "Xd". When
    // one text is the beginning of the other, its excerpt is empty.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return "at byte " + std::to_string(at) + ": \"" + actual.substr(at, 120) + "\" instead of \"" +
           expected.substr(at, 120) + "\"";
}

// A zip entry as Python's zipfile reads it, which checks its CRC.
std::string zipEntry(const fs::path& zip, const std::string& name) {
    // The archive and the entry are passed as arguments to the small script, and the bytes go out
    // through the binary stream, so nothing is changed by text decoding or line ends.
    const auto run =
        testsupport::runCommand(std::string(VELORA_PYTHON) +
                                " -c 'import sys, zipfile; "
                                "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' '" +
                                zip.string() + "' '" + name + "'");
    EXPECT_EQ(run.status, 0) << name << " of " << zip;
    return run.out;
}

// CT reports whose texts need escaping in XML (and some white space kept)
// and whose numbers need all their digits.
fs::path reportsToEscape(const testsupport::ScratchDir& dir) {
    // White space at either end, the characters XML reserves, tab, line end and carriage return.
    // "_x0041_" is a text that looks like the workbook format's own escape for a character, so it
    // must not come back as "A".
    const char* texts[] = {"  leading blanks", "trailing blank ", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'",
                           "tab&#9;inside",    "line&#10;break",  "carriage&#13;return",
                           "_x0041_ stays",    "&#9;tab first",   "plain"};
    // Numbers that show a loss of digits or a different way of writing them: one that needs 17
    // digits, one with 18, a very small one, a minus zero and one too great for an integer. "0.1
    // Gy" adds a conversion.
    const char* numbers[] = {"0.30000000000000004 mGy",
                             "123456789012345678 mGy",
                             "1e-7 mGy",
                             "12.5 mGy",
                             "2 mGy",
                             "0.1 Gy",
                             "-0 mGy",
                             "99999999999999999999 mGy",
                             "3.14159265358979 mGy"};
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria Query_Dicom_Node=\"N\" "
        "Procedure_reported=\"Computed Tomography X-ray\" Version=\"2\">";
    // Forty reports with one, two or three events each. The indices are shifted by the event, and
    // by 3 for the total, so that texts and numbers come in different places; the day runs from 10
    // to 28 and thus has two digits and is a valid date.
    for (int i = 0; i < 40; ++i) {
        const std::string id = std::to_string(i);
        xml.append("<DoseInfo PatientID=\"E").append(id).append("\" StudyDescription=\"");
        xml.append(texts[i % std::size(texts)]).append("\" StudyDate=\"202403");
        xml.append(std::to_string(10 + i % 19)).append("\" StudyInstanceUID=\"1.2.9.").append(id);
        xml.append("\"><CT_Accumulated_Dose_Data CT_Dose_Length_Product_Total=\"");
        xml.append(numbers[(i + 3) % std::size(numbers)]).append("\"/>");
        for (int event = 0; event <= i % 3; ++event) {
            xml.append("<CT_Acquisition Irradiation_Event_UID=\"1.3.9.").append(id).append(".");
            xml.append(std::to_string(event)).append("\" Acquisition_Protocol=\"");
            xml.append(texts[(i + event) % std::size(texts)]).append("\" Mean_CTDIvol=\"");
            xml.append(numbers[(i + event) % std::size(numbers)]).append("\"/>");
        }
        xml += "</DoseInfo>";
    }
    fs::path path = dir / "escape.xml";
    testsupport::writeFile(path, xml + "</Query_Criteria></root>");
    return path;
}

// The rows are made here in blocks deflated on several threads and joined
// with libxlsxwriter's parts; written cell by cell through the library
// instead, the workbook must read back the same, and in constant-memory
// mode (inline texts, as the rows made here) the sheet's XML is the
// library's to the byte.
TEST(ExportTest, RowsMadeInParallelHoldWhatTheLibraryWrites) {
    REQUIRE_READER();
    // One folder per modality, because importedFile gives its file the same name each time.
    testsupport::ScratchDir ctDir, projectionDir, mammographyDir, escapeDir;
    const fs::path ct = importedFile(ctDir, SrType::Ct, {"CT-"});
    const fs::path projection = importedFile(projectionDir, SrType::ProjectionXray, {"RF-", "DX-", "Dual-"});
    const fs::path mammography = importedFile(mammographyDir, SrType::Mammography, {"MG-"});
    const fs::path escape = reportsToEscape(escapeDir);
    // Refers to the paths above instead of copying them, so those variables must stay alive for
    // the loop. A threshold of 0 forces constant-memory mode and 10 000 keeps these small files
    // out of it; XML is compared in the first mode, where both ways write texts into the cells.
    const struct Case {
        const char* what;
        const fs::path& file;
        ExportTemplate layout;
        long long constantMemoryRows;
        long long maxRows;
        std::vector<std::string> rowSheets; // compared as XML: in constant-memory mode only
    } cases[] = {
        {"CT details, one row in memory", ct, ExportTemplate::Details, 0, kMaxSheetRows, {"sheet1.xml"}},
        {"CT details, shared texts", ct, ExportTemplate::Details, 10000, kMaxSheetRows, {}},
        {"CT summary", ct, ExportTemplate::Summary, 0, kMaxSheetRows, {"sheet1.xml"}},
        {"CT details cut after 7 rows", ct, ExportTemplate::Details, 0, 7, {"sheet1.xml"}},
        {"projection details and accumulated",
         projection,
         ExportTemplate::Details,
         0,
         kMaxSheetRows,
         {"sheet1.xml", "sheet2.xml"}},
        {"mammography, shared texts", mammography, ExportTemplate::Details, 10000, kMaxSheetRows, {}},
        {"texts to escape, numbers of 17 digits",
         escape,
         ExportTemplate::Details,
         0,
         kMaxSheetRows,
         {"sheet1.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        ExportRequest request = requestFor(c.file, dir, "library.xlsx");
        request.layout = c.layout;
        request.constantMemoryRows = c.constantMemoryRows;
        request.maxRowsPerSheet = c.maxRows;
        // The first export writes the rows through the library and is the standard; the second
        // makes them in parallel blocks. The request is otherwise the same, so a difference can
        // only come from the way the rows were made.
        request.libraryRows = true;
        std::string error;
        ExportResult library, parallel;
        ASSERT_TRUE(ExportSpreadsheet(request, &error, &library)) << error;
        request.libraryRows = false;
        request.outputFile = (dir / "parallel.xlsx").string();
        ASSERT_TRUE(ExportSpreadsheet(request, &error, &parallel)) << error;
        EXPECT_EQ(parallel.rows, library.rows);
        // Only the case with a limit of 7 rows may be cut; a sheet limit of kMaxSheetRows is far
        // above what these files need.
        EXPECT_EQ(parallel.truncated, c.maxRows < kMaxSheetRows);
        EXPECT_GT(parallel.rows, 5);

        const std::string expected = dumpBesidesExportTime(dir / "library.xlsx");
        // Two empty dumps would be equal as well, so a minimum number of cells is asked for first.
        // The count of rows in the XML below serves the same end.
        EXPECT_GT(testsupport::countOf(expected, "\ncell\t"), 100);
        EXPECT_EQ(whereTheyDiffer(dumpBesidesExportTime(dir / "parallel.xlsx"), expected), "");
        for (const std::string& sheet : c.rowSheets) {
            SCOPED_TRACE(sheet);
            const std::string xml = zipEntry(dir / "library.xlsx", "xl/worksheets/" + sheet);
            EXPECT_GT(testsupport::countOf(xml, "<row "), 5);
            // Byte for byte, which is stricter than reading back: a number written with other
            // digits or a missing attribute is seen even where openpyxl gives the same value.
            EXPECT_EQ(whereTheyDiffer(zipEntry(dir / "parallel.xlsx", "xl/worksheets/" + sheet), xml), "");
        }
        // Nothing of the parts is left beside the workbook.
        std::vector<std::string> left;
        // The folder was new for this case, so after both exports it should hold the two workbooks
        // and nothing else; a temporary file that was not removed would be listed here.
        for (const auto& file : fs::directory_iterator(dir.path()))
            left.push_back(file.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"library.xlsx", "parallel.xlsx"}));
    }
}

// LibreOffice opens the workbook without a repair: its CSV of the Details
// sheet is that of the workbook the library wrote alone.
TEST(ExportTest, LibreOfficeReadsTheRowsMadeInParallelAsTheLibrarysOwn) {
    REQUIRE_READER();
    // LibreOffice is looked for in addition to the reader, and the test is skipped without it.
    if (testsupport::runCommand("command -v soffice").status != 0)
        GTEST_SKIP() << "LibreOffice (libreoffice-calc-nogui) is missing";
    testsupport::ScratchDir dir;
    const fs::path xml = importedFile(dir, SrType::Ct, {"CT-"});
    ExportRequest request = requestFor(xml, dir, "library.xlsx");
    request.layout = ExportTemplate::Details;
    request.libraryRows = true;
    std::string error;
    ASSERT_TRUE(ExportSpreadsheet(request, &error)) << error;
    request.libraryRows = false;
    request.outputFile = (dir / "parallel.xlsx").string();
    ExportResult result;
    ASSERT_TRUE(ExportSpreadsheet(request, &error, &result)) << error;
    // The results go into a folder of their own, each under its workbook's name, so the two can be
    // compared afterwards.
    fs::create_directory(dir / "csv");
    // Both workbooks are converted in one run with the same filter settings, so a difference
    // between the results comes from the workbooks. As in the printing test, the profile is in the
    // scratch folder and a time limit applies.
    const auto converted = testsupport::runCommand(
        "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
        "' timeout 180 soffice -env:UserInstallation=file://" + (dir.path() / "profile").string() +
        " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir csv library.xlsx "
        "parallel.xlsx >/dev/null 2>&1");
    ASSERT_EQ(converted.status, 0);
    // Checked on its own because the program may end with status 0 without having written a file.
    ASSERT_TRUE(fs::exists(dir / "csv" / "parallel.csv"));
    const std::string csv = testsupport::readFile(dir / "csv" / "parallel.csv");
    EXPECT_EQ(whereTheyDiffer(csv, testsupport::readFile(dir / "csv" / "library.csv")), "");
    // The comparison alone would pass if both files were cut short in the same way, so the number
    // of lines is checked against the rows the export reported, plus the heading.
    EXPECT_EQ(readCsv(dir / "csv" / "parallel.csv").lastRow(), result.rows + 1);
}

} // namespace
