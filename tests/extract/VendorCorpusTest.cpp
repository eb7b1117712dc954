// Extraction from real vendor dose SRs, pinned against what dsrdump shows
// for the same files.
#include "LogTail.h"
#include "TestSupport.h"
#include "ToolkitRead.h"
#include "extract/DoseReportReader.h"

#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "extract/DoseSrReader.h"
#include "extract/EncodedDataSetCheck.h"
#include "extract/EncodedSrDocument.h"
#include "extract/SrContentItems.h"
#include "model/CreateDoseReport.h"
#include "model/CtDoseReport.h"
#include "model/ProjectionDoseReport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <dcmtk/dcmsr/dsruidtn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::otherFile;
using testsupport::rdsrFile;

// Checks the values, rows and records read from a corpus of dose SR files, against pinned strings
// and against a separate walk of DCMTK's own document tree. The prefix of a file's name gives its
// report type, which has to be selected before the report is created, because the report is built
// for the current selection. That selection is shared state, so the fixture puts it back to CT
// after each test. Later tests compare the ways of reading with each other: straight from the data
// set, through the document tree and from the file's bytes. Others check which files are refused
// and what the log then says.
SrType typeOfFile(const std::string& name) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: "CT-RDSR-GEPixelMed.dcm" is CT, while a "CT-" further on in a name would not count.
    // Names with neither prefix, such as those beginning with RF-, DX- or Dual-, are read as
    // projection X-ray.
    if (name.rfind("CT-", 0) == 0)
        return SrType::Ct;
    if (name.rfind("MG-", 0) == 0)
        return SrType::Mammography;
    return SrType::ProjectionXray;
}

// What DCMTK's own document tree shows of a file's dose template structure.
struct TemplateStructure {
    // One entry per CT Acquisition / Irradiation Event X-Ray Data container:
    // the Irradiation Event UID it holds.
    std::vector<std::string> eventUids;
    // Counts containers even when they hold no item the dictionary knows. For a CT report only
    // zero or not zero matters: zero has to go with empty accumulated values.
    std::size_t accumulatedContainers = 0;
    // Per accumulated container, the most often repeated accumulated-level
    // concept (two breasts give two doses), summed.
    std::size_t accumulatedRecords = 0;
};

// Walks the tree once, depth first, and remembers the level at which the current event or
// accumulated container was opened. Items are credited to that container until the walk comes back
// to its level or higher. It uses the tree and the dictionary alone, not the report reader, so the
// two results can be compared.
TemplateStructure structureOf(const std::string& path, SrType type) {
    TemplateStructure structure;
    DcmFileFormat file;
    // The function returns a value, and gtest's ASSERT macros can only be used where nothing is
    // returned. A failure is therefore recorded and the walk goes on with whatever there is; the
    // caller stops when no events were found.
    EXPECT_TRUE(file.loadFile(path.c_str()).good());
    DSRDocument document;
    // The same tolerance as the import, so that the same items survive.
    EXPECT_TRUE(document
                    .read(*file.getDataset(), DSRTypes::RF_acceptUnknownRelationshipType |
                                                  DSRTypes::RF_acceptInvalidContentItemValue |
                                                  DSRTypes::RF_ignoreRelationshipConstraints |
                                                  DSRTypes::RF_ignoreContentItemErrors |
                                                  DSRTypes::RF_skipInvalidContentItems)
                    .good());
    // Entries without a code are left out. A node without a concept code gives an empty string,
    // which would otherwise be found in the set and counted as a record.
    std::set<std::string> accumulatedCodes;
    for (const DoseAttribute& entry : DictionaryOf(type))
        if (entry.kind == AttributeKind::Accumulated && entry.codeValue[0] != '\0')
            accumulatedCodes.insert(entry.codeValue);

    // Zero means the walk is not inside such a container. The cursor numbers levels from 1, so no
    // real node can be mistaken for it.
    std::size_t eventLevel = 0, accumulatedLevel = 0;
    std::map<std::string, std::size_t> counts;
    // Turns the counts of one container into its number of records. If one code occurs twice and
    // another once, the container has 2 records, not 3, as the codes of one record stand side by
    // side. Counts are cleared so the next container starts afresh.
    auto closeAccumulated = [&] {
        // Starting at 1 makes a container with none of the known codes still count as one record.
        std::size_t most = 1;
        for (const auto& [code, count] : counts)
            most = std::max(most, count);
        structure.accumulatedRecords += most;
        counts.clear();
        accumulatedLevel = 0;
    };
    DSRDocumentTreeNodeCursor cursor;
    // A document without a root node gives an empty structure, which the caller's check for events
    // turns into a failure.
    if (!document.getTree().getCursorToRootNode(cursor))
        return structure;
    do {
        const DSRDocumentTreeNode* node = cursor.getNode();
        const std::size_t level = cursor.getLevel();
        // A node at the container's own level or above lies outside it. With an event opened at
        // level 2, items at level 3 and deeper belong to it, and the next node at level 2 ends it.
        // This has to come before the container test below, so that a following event container
        // can open at once.
        if (eventLevel && level <= eventLevel)
            eventLevel = 0;
        // Closing before the next container is opened keeps neighbours apart. Without it, two
        // accumulated containers in a row would pool their counts, and two with one dose each
        // would be added up as a single container with 2 records.
        if (accumulatedLevel && level <= accumulatedLevel)
            closeAccumulated();
        const std::string code = node->getConceptName().getCodeValue().c_str();
        if (node->getValueType() == DSRTypes::VT_Container) {
            // The first pair of codes opens an event and the second pair an accumulated container.
            // The two codes of a pair serve the CT and the projection templates, so one walk does
            // for all report types.
            if (code == "113819" || code == "113706") {
                eventLevel = level;
                // The entry is added before any UID is known. An event without a UID thus keeps
                // its place as an empty string, and the later entries still line up with the
                // report's rows.
                structure.eventUids.emplace_back();
            } else if (code == "113811" || code == "113702") {
                accumulatedLevel = level;
                ++structure.accumulatedContainers;
            }
        } else if (eventLevel && code == "113769" && structure.eventUids.back().empty()) {
            structure.eventUids.back() = static_cast<const DSRUIDRefTreeNode*>(node)->getValue().c_str();
        } else if (accumulatedLevel && accumulatedCodes.count(code)) {
            ++counts[code];
        }
    } while (cursor.iterate(OFTrue));
    // A container that ends the document is followed by no node that would close it, so its
    // records are added here.
    if (accumulatedLevel)
        closeAccumulated();
    return structure;
}

class VendorCorpusTest : public ::testing::Test {
protected:
    // The selected type outlives a test, and load() leaves it at that of the last file. Tests that
    // create a report without selecting a type first rely on finding CT.
    void TearDown() override { SelectSrType(SrType::Ct); }

    // Returns the report even when loading failed, after recording the failure with the file's
    // name and the reason. A test that needs the content has to check for it itself. The text in
    // reason is handed over on success as well.
    static std::unique_ptr<DoseReport> load(const std::string& name, std::string* reason = nullptr) {
        // Must come before the report is created, because the next line asks for the current type.
        SelectSrType(typeOfFile(name));
        auto report = CreateDoseReport(GetCurrentSrType());
        std::string why;
        const bool loaded = LoadDoseReportFile(rdsrFile(name).string(), *report, &why);
        if (reason)
            *reason = why;
        EXPECT_TRUE(loaded) << name << ": " << why;
        return report;
    }
};

TEST_F(VendorCorpusTest, EveryDoseSrLoadsWithHeaderObserverAndRows) {
    const auto files = testsupport::allRdsrFiles();
    // The loops over the corpus pass without checking anything if no files are found. This floor
    // makes a missing or incomplete test directory show up as a failure.
    ASSERT_GE(files.size(), 20u);
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        auto report = load(name);
        EXPECT_FALSE(report->IsEmpty());
        EXPECT_FALSE(report->HasNoRows());
        EXPECT_FALSE(report->GetPatientId().empty());
        // A blank followed by the separator is the joined text of a single missing value, so this
        // demands that the device observer's UID was really found.
        EXPECT_NE(report->GetJoinedValues(FindAttributeByName("Device Observer UID", AnyKind)->GetKey()),
                  " ||");
        EXPECT_NE(report->GetJoinedValues(FindAttributeByName("Procedure reported", AnyKind)->GetKey()),
                  " ||");
    }
}

TEST_F(VendorCorpusTest, RowsAndRecordsAreTheTemplateContainersOfEveryFile) {
    for (const auto& file : testsupport::allRdsrFiles()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        auto report = load(name);
        const TemplateStructure structure = structureOf(file.string(), typeOfFile(name));
        // Guards the comparison below: if both readings found nothing, zero rows would equal zero
        // events and the test would pass.
        ASSERT_FALSE(structure.eventUids.empty());
        // The cast to a reference throws if the report is not one with event rows, which fails the
        // test at this file rather than skipping it.
        const auto& rows = dynamic_cast<EventDoseReport&>(*report).Rows();
        const AttributeKey uidKey = FindAttributeByName("Irradiation Event UID", AnyKind)->GetKey();
        // Stops here on a mismatch, as the loop uses one index for both lists. Comparing position
        // by position also checks that rows keep the document's order.
        ASSERT_EQ(rows.size(), structure.eventUids.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].values.Get(uidKey), structure.eventUids[i]) << "row " << i;
        }
        // Projection reports are compared by the number of their records. Any other report has to
        // be a CT report, which has one set of totals, so only whether it is empty can be compared
        // with the containers found.
        if (auto* projection = dynamic_cast<ProjectionDoseReport*>(report.get())) {
            EXPECT_EQ(projection->AccumulatedRecords().size(), structure.accumulatedRecords);
        } else {
            EXPECT_EQ(dynamic_cast<CtDoseReport&>(*report).AccumulatedValues().IsEmpty(),
                      structure.accumulatedContainers == 0);
        }
    }
}

// The grid sizes a report's row by LineCount instead of making every line's text.
TEST_F(VendorCorpusTest, LineCountIsTheMostLinesAnyColumnOfTheLevelsShownGives) {
    // The largest values seen over the whole corpus. They are checked after the loop, to show that
    // the files really had rows of more than one line.
    std::size_t tallest = 0, mostRecords = 0;
    for (const auto& file : testsupport::allRdsrFiles()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        auto report = load(name);
        // Starts at 1 because a report takes up one line even when neither level is shown or no
        // column has a value.
        std::size_t eventLines = 1, accumulatedLines = 1;
        std::vector<std::string> lines;
        for (const DoseAttribute& attribute : report->KnownAttributes()) {
            if (!report->GetValues(attribute.GetKey(), lines))
                continue;
            // Parts count as event lines, because showing the events shows them too. In the Allura
            // file three events with two filters each give six lines, not three.
            if (attribute.kind == AttributeKind::Event || attribute.kind == AttributeKind::EventPart)
                eventLines = std::max(eventLines, lines.size());
            else if (attribute.kind == AttributeKind::Accumulated)
                accumulatedLines = std::max(accumulatedLines, lines.size());
        }
        tallest = std::max(tallest, eventLines);
        mostRecords = std::max(mostRecords, accumulatedLines);
        EXPECT_EQ(report->LineCount(false, false), 1);
        EXPECT_EQ(report->LineCount(true, false), static_cast<int>(eventLines));
        EXPECT_EQ(report->LineCount(false, true), static_cast<int>(accumulatedLines));
        // With both levels shown the lines stand side by side, so the taller one decides: 6 event
        // lines and 2 accumulated ones make 6, not 8.
        EXPECT_EQ(report->LineCount(true, true), static_cast<int>(std::max(eventLines, accumulatedLines)));
    }
    // Files with many events and with parts, and one with several accumulated records.
    EXPECT_GT(tallest, 10u);
    // Without a file of several accumulated records, the accumulated checks above would only ever
    // have compared 1 with 1.
    EXPECT_GT(mostRecords, 1u);
}

TEST_F(VendorCorpusTest, EveryEventOfTheAzurionFileIsOneRowWithItsFilters) {
    auto report = load("RF-RDSR-Philips_Azurion.dcm");
    const auto& rows = dynamic_cast<EventDoseReport&>(*report).Rows();
    // Has to stop the test on failure, since row 88, the last one, is read by index below.
    ASSERT_EQ(rows.size(), 89u);
    auto value = [](const DoseRow& row, const char* label) {
        return std::string(row.values.Get(FindAttributeByName(label, AnyKind)->GetKey()));
    };
    // Keeps the parts in their order, one entry per filter, so comparing with an expected list
    // checks number, order and names in one step.
    auto materials = [](const DoseRow& row) {
        std::vector<std::string> out;
        for (const ValueMap& part : row.parts)
            out.emplace_back(part.Get(FindAttributeByName("X-Ray Filter Material", AnyKind)->GetKey()));
        return out;
    };
    const std::vector<std::string> filters = {"Aluminum or Aluminum compound", "Copper or Copper compound"};
    struct Expected {
        std::size_t row;
        const char* dap;
        const char* doseRp;
        const char* thickness;
    } expected[] = {{0, "0.00000405878 Gy.m2", "0.000603992 Gy", "264.793 mm"},
                    {1, "0.0000129801 Gy.m2", "0.0018379 Gy", "260.2 mm"},
                    {88, "0.00000640262 Gy.m2", "0.00127168 Gy", "320.445 mm"}};
    // The first two rows and the last are pinned, so a shift by one row anywhere in between shows
    // up at the end. Values are compared as text with their unit; a change in the way numbers are
    // written fails here too.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.row);
        EXPECT_EQ(value(rows[e.row], "Dose Area Product"), e.dap);
        EXPECT_EQ(value(rows[e.row], "Dose RP"), e.doseRp);
        EXPECT_EQ(value(rows[e.row], "Patient Equivalent Thickness"), e.thickness);
        EXPECT_EQ(value(rows[e.row], "Table Height Position"), "935 mm");
    }
    // Three exposures ran with a single molybdenum filter.
    const std::set<std::size_t> molybdenum = {25, 53, 65};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(value(rows[i], "Target Region"), "Chest");
        EXPECT_EQ(materials(rows[i]), molybdenum.count(i)
                                          ? std::vector<std::string>{"Molybdenum or Molybdenum compound"}
                                          : filters);
    }
    // One accumulated record: the events' table rotation angles are no totals.
    EXPECT_EQ(report->GetJoinedValues(FindAttributeByName("Total Acquisition Time", AnyKind)->GetKey()),
              "72.539 s||");
}

// An expected column of one report. In the joined text each value is followed by "||", and a row
// without a value gives a blank: " ||OFF||" is two rows, the first of them empty. The file stays
// empty where a test has already loaded its report.
struct Pin {
    const char* file;
    const char* label;
    const char* joined;
};

TEST_F(VendorCorpusTest, ValuesMatchTheDocuments) {
    const Pin pins[] = {
        // CT: protocol, CTDIvol, DLP and KVP per source of a dual-source scanner.
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Procedure reported", "Computed Tomography X-Ray||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "System Name", "SOMATOM Definition Flash||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Serial Number", "91919||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Total Number of Irradiation Events", "9 events||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "CT Dose Length Product Total", "1590 mGycm||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Start of X-ray Irradiation", "20130611140817.965005||"},
        {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "Performing Physician", "Dr Smith||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Acquisition Protocol", "Topogram||Thorax||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Mean CTDIvol", "0.14 mGy||2.03 mGy||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "DLP", "5.05 mGy.cm||55.12 mGy.cm||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "CT Dose Length Product Total", "60.17 mGy.cm||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "X-ray Modulation Type", "NONE||XYZ_EC||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Pulsing", " ||OFF||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Modudose", " ||ON||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Organ Characteristic", "Thorax||Thorax||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "Body Size", "Adult||Adult||"},
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "DLP", "11.51 mGycm||1.2 mGycm||3.61 mGycm||708.2 mGycm||"},
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "Modudose", "OFF||OFF||OFF||ON||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "Acquisition Protocol",
         "Abdomen Routine ZC (NR)||Abdomen Routine ZC (NR)||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "Mean CTDIvol", "5.30 mGy||5.30 mGy||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "CT Dose Length Product Total", "502.40 mGy.cm||"},
        {"CT-RDSR-Toshiba_MultiValSD.dcm", "DLP", " || ||136.90 mGy.cm||"},
        {"CT-RDSR-GEPixelMed.dcm", "System Name", "LightSpeed RT16||"},
        {"CT-RDSR-GEPixelMed.dcm", "Exposure Time per Rotation", " ||1.000000 s||"},
        // The phantom type of the DLP total opens no row of its own.
        {"CT-RDSR-GEPixelMed.dcm", "DLP", "475.04 mGy.cm||111.30 mGy.cm||"},
        {"CT-RDSR-GEPixelMed.dcm", "KVP", " ||120 kV||"},
        {"CT-RDSR-GEPixelMed.dcm", "CTDIw Phantom Type",
         "IEC Head Dosimetry Phantom||IEC Head Dosimetry Phantom||"},
        {"CT-RDSR-GEPixelMed.dcm", "CT Dose Length Product Total", "586.34 mGy.cm||"},
        // Projection: accumulated totals, DAP and dose at RP per event, filter parts.
        {"RF-RDSR-Siemens-Zee.dcm", "Dose Area Product Total", "0.000016 Gym2||"},
        {"RF-RDSR-Siemens-Zee.dcm", "Dose RP Total", "0.00252 Gy||"},
        {"RF-RDSR-Siemens-Zee.dcm", "Dose Area Product",
         "0.000001 Gym2||0.0000012 Gym2||0.000001 Gym2||0.0000025 Gym2||0.0000038 Gym2||0.0000023 Gym2||"
         "0.0000038 Gym2||0.0000004 Gym2||"},
        {"RF-No-kVp-and-others.dcm", "Dose Area Product Total", "0.00002954178618 Gy.m2||"},
        {"RF-No-kVp-and-others.dcm", "Acquisition Dose Area Product Total", "0.000000 Gy.m2||"},
        {"RF-RDSR-Siemens-Zee.dcm", "Total Fluoro Time", "28 s||"},
        {"RF-RDSR-Siemens-Zee.dcm", "KVP", "77 kV||74 kV||77 kV||75 kV||77 kV||77 kV||77 kV||77 kV||"},
        {"RF-RDSR-Siemens-Zee.dcm", "X-Ray Filter Thickness Minimum",
         "0.6 mm||0.9 mm||0.6 mm||0.9 mm||0.6 mm||0.6 mm||0.6 mm||0.6 mm||"},
        {"RF-RDSR-Philips_Allura.dcm", "X-Ray Filter Material",
         "Copper or Copper compound||Aluminum or Aluminum compound||Copper or Copper compound||"
         "Aluminum or Aluminum compound||Copper or Copper compound||Aluminum or Aluminum compound||"},
        {"RF-RDSR-Philips_Allura.dcm", "Dose RP",
         "0.00029308116866 Gy||fake_line||0.00178446054343 Gy||fake_line||0.00219373863859 Gy||fake_line||"},
        {"DX-RDSR-Canon_CXDI.dcm", "Dose Area Product", "1.07E-05 Gy.m2||"},
        {"DX-RDSR-Canon_CXDI.dcm", "Acquisition Protocol", "THORAX AP 90kv-0,9mAs||"},
        {"DX-RDSR-Canon_CXDI.dcm", "KVP", "90 kV||"},
        {"Dual-RDSR-RF.dcm", "Irradiation Event Type",
         "Fluoroscopy||Stationary Acquisition||Fluoroscopy||Stationary Acquisition||"},
        {"Dual-RDSR-RF.dcm", "Acquisition Plane in Irradiation Event",
         "Single Plane||Single Plane||Single Plane||Single Plane||"},
        {"RF-RDSR-GE.dcm", "Dose Area Product Total", "0.00024126 Gy.m2||"},
        // Mammography: accumulated AGD per breast, AGD per event.
        // One record per breast; the laterality of each event's breast is not a record.
        {"MG-RDSR-Hologic_2D.dcm", "Accumulated Average Glandular Dose", "1.30 mGy||1.28 mGy||"},
        {"MG-RDSR-Hologic_2D.dcm", "Laterality", "Left breast||Right breast||"},
        {"MG-RDSR-Hologic_2D.dcm", "Acquisition Plane in Accumulated Dose Data", "Single Plane|| ||"},
        {"MG-RDSR-Hologic_2D.dcm", "Average Glandular Dose", "1.30 mGy||1.28 mGy||"},
        {"MG-RDSR-Hologic_2D.dcm", "Entrance Exposure at RP", "3.65 mGy||3.60 mGy||"},
        {"MG-RDSR-Hologic_2D.dcm", "KVP", "28.00 kV||28.00 kV||"},
        // Per event: view, the breast under the anatomical structure, compression and beam quality.
        {"MG-RDSR-Hologic_2D.dcm", "Image View", "cranio-caudal||cranio-caudal||"},
        {"MG-RDSR-Hologic_2D.dcm", "Laterality in Irradiation Event", "Left||Right||"},
        {"MG-RDSR-Hologic_2D.dcm", "Compression Thickness", "43.00 mm||43.00 mm||"},
        {"MG-RDSR-Hologic_2D.dcm", "Anode Target Material",
         "Tungsten or Tungsten compound||Tungsten or Tungsten compound||"},
        {"MG-RDSR-Hologic_2D.dcm", "Half Value Layer", "0.535 mm||0.535 mm||"},
        {"MG-RDSR-Hologic_2D.dcm", "PatientsAge", "061Y||"},
        {"MG-RDSR-Hologic_mix.dcm", "Image View",
         "cranio-caudal||medio-lateral oblique||cranio-caudal||cranio-caudal||cranio-caudal||cranio-caudal||"
         "cranio-caudal||"},
        {"MG-RDSR-Hologic_mix.dcm", "Laterality in Irradiation Event",
         "Right||Right||Left||Right||Right||Right||Right||"},
        {"MG-RDSR-Hologic_mix.dcm", "Laterality", "Left breast||Right breast||"},
        // CT dose check: the configured alert values; neither file gives a reason for proceeding.
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "DLP Alert Value", "100.00 mGy.cm||100.00 mGy.cm||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "CTDIvol Alert Value", "10.00 mGy||10.00 mGy||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "Reason for Proceeding", " || ||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "DLP Alert Value", " || ||"},
        {"CT-RDSR-Siemens-Continued-1.dcm", "CTDIvol Alert Value", "1000 mGy||1000 mGy||"},
        // Projection: the field area per event, and the patient's age from the header.
        {"RF-RDSR-GE.dcm", "Collimated Field Area",
         "0.04196800 m2||0.04196800 m2||0.04196800 m2||0.04196800 m2||0.04196800 m2||0.04196800 m2||"
         "0.04196800 m2||0.04196800 m2||"},
        {"RF-RDSR-GE.dcm", "PatientsAge", "37Y||"},
        // The device from the data set header where the tree has none.
        {"MG-RDSR-Hologic_2D.dcm", "System Name", "Selenia Dimensions||"},
        {"MG-RDSR-Hologic_2D.dcm", "Serial Number", "765467656||"},
        {"MG-RDSR-Hologic_2D.dcm", "Device Observer Name", "Dimensions||"},
        {"MG-RDSR-Hologic_mix.dcm", "System Name", "Selenia Dimensions||"},
        {"CT-RDSR-Toshiba_DoseCheck.dcm", "System Name", "Aquilion Precision||"},
        {"CT-RDSR-Toshiba_MultiValSD.dcm", "Serial Number", "987654321Z||"},
        {"RF-RDSR-Eurocolumbus.dcm", "System Name", "Fly4||"},
        // The tree's own device stays.
        {"CT-RDSR-GEPixelMed.dcm", "Serial Number", "68967b629ad77362819b2946b6ecacb0454ad278||"},
        // ISO_IR 100 declared, UTF-8 written: "test" and three Danish letters.
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "Acquisition Protocol",
         "test\xC3\xA6\xC3\xB8\xC3\xA5||PreMonitoring||Monitoring||TAP||"},
        // The patient's weight and size and the requested procedure, top level only: those of a
        // request attributes sequence belong to the request (Canon). Empty elements give no value.
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "PatientsWeight", "87||"},
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "PatientsSize", "1.86||"},
        {"CT-RDSR-Siemens_Flash-TAP-SS.dcm", "RequestedProcedureDescription",
         "CT Thorax abdomen and pelvis with contrast||"},
        {"CT-RDSR-ToshibaPixelMed.dcm", "PatientsWeight", "75||"},
        {"CT-RDSR-ToshibaPixelMed.dcm", "PatientsSize", " ||"},
        {"RF-RDSR-Philips_Azurion.dcm", "PatientsWeight", "73.000000||"},
        {"RF-RDSR-Philips_Azurion.dcm", "PatientsSize", "1.680000||"},
        {"RF-RDSR-Philips_Allura.dcm", "PatientsWeight", "86.2||"},
        {"RF-RDSR-Philips_Allura.dcm", "PatientsBirthDate", "19860328||"},
        {"RF-RDSR-GE-OECEliteMiniView.dcm", "PatientsWeight", " ||"},
        {"RF-RDSR-GE-OECEliteMiniView.dcm", "RequestedProcedureDescription", " ||"},
        {"DX-RDSR-Canon_CXDI.dcm", "RequestedProcedureDescription", " ||"},
        {"RF-RDSR-Eurocolumbus.dcm", "PatientsBirthDate", "20180101||"},
    };
    for (const Pin& pin : pins) {
        SCOPED_TRACE(std::string(pin.file) + " / " + pin.label);
        // Loaded anew for each pin, which also selects the type that belongs to the pin's file;
        // the table mixes CT, projection and mammography files.
        auto report = load(pin.file);
        const DoseAttribute* attribute = FindAttributeByName(pin.label, AnyKind);
        // A label the dictionary does not know would give a null pointer that the next line
        // follows. The test ends here, and the trace names the file and the label.
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(report->GetJoinedValues(attribute->GetKey()), pin.joined);
    }
    // ISO_IR 192 is DICOM's name for UTF-8. This file declares ISO_IR 100 but holds UTF-8 text,
    // and the report names the set its text is really in. The second file shows that ISO_IR 100 is
    // not replaced everywhere.
    EXPECT_EQ(load("CT-RDSR-Siemens_Flash-TAP-SS.dcm")->GetCharacterSet(), "ISO_IR 192");
    EXPECT_EQ(load("CT-RDSR-GEPixelMed.dcm")->GetCharacterSet(), "ISO_IR 100");
}

TEST_F(VendorCorpusTest, FaultyVendorDocumentsLoadAndAreNamedInTheLog) {
    // These fail DCMTK's strict reading (missing concept codes, invalid
    // values, unknown relationships).
    const char* faulty[] = {"CT-RDSR-GEPixelMed.dcm",     "CT-RDSR-Toshiba_MultiValSD.dcm",
                            "RF-No-kVp-and-others.dcm",   "RF-RDSR-Eurocolumbus.dcm",
                            "RF-RDSR-Philips_Allura.dcm", "RF-RDSR-Philips_Azurion.dcm"};
    for (const char* name : faulty) {
        SCOPED_TRACE(name);
        // Created before loading and anew for each file, so that it is in place when the message
        // is written. The message is matched with the full path, so another file's line cannot
        // satisfy the check.
        LogTail log;
        auto report = load(name);
        // Errors in a document must cost only the faulty items, not the rows.
        EXPECT_FALSE(report->HasNoRows());
        EXPECT_TRUE(
            log.contains("SR document has errors, its valid content is kept: " + rdsrFile(name).string()))
            << log.text();
    }
}

TEST_F(VendorCorpusTest, ContentReadStraightFromTheDataSetIsTheDocumentTreesContent) {
    // Every file the direct read takes gives the items of DCMTK's tolerant
    // tree, value for value; the ones the toolkit has to repair are left to it.
    std::set<std::string> direct;
    for (const auto& path : testsupport::allRdsrFiles()) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.string().c_str()).good());
        SrContentItems fast, tree;
        std::string sopClass;
        bool problems = false;
        // Filled for every file, including those the direct read refuses, as this is the reference
        // the direct read is measured against.
        ASSERT_TRUE(DoseSrReader::ReadContent(*file.getDataset(), tree, sopClass, problems, nullptr, false));
        ASSERT_FALSE(tree.IsEmpty());
        // A refusal must leave nothing behind, so that the same object can be filled another way
        // without keeping half a document.
        if (!fast.ReadDataSet(*file.getDataset())) {
            EXPECT_TRUE(fast.IsEmpty());
            continue;
        }
        direct.insert(name);
        // The direct read may only take documents the tree reads without problems; otherwise their
        // errors would go unreported.
        EXPECT_FALSE(problems);
        EXPECT_TRUE(fast == tree) << fast.Size() << " items read directly, " << tree.Size() << " in the tree";
    }
    // The same six files whose errors the log has to name. Taking one of them directly would
    // bypass the toolkit's repair.
    for (const char* faulty :
         {"CT-RDSR-GEPixelMed.dcm", "CT-RDSR-Toshiba_MultiValSD.dcm", "RF-No-kVp-and-others.dcm",
          "RF-RDSR-Eurocolumbus.dcm", "RF-RDSR-Philips_Allura.dcm", "RF-RDSR-Philips_Azurion.dcm"})
        EXPECT_EQ(direct.count(faulty), 0u) << faulty;
    // Image references are validated by the toolkit alone.
    for (const char* clean : {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "RF-RDSR-Siemens-Zee.dcm"})
        EXPECT_EQ(direct.count(clean), 1u) << clean;
    // The CT files of Siemens and Toshiba and the Siemens fluoroscopy file.
    EXPECT_EQ(direct.size(), 10u);
}

TEST_F(VendorCorpusTest, CleanVendorDocumentsAreNotReportedAsFaulty) {
    for (const char* name :
         {"CT-RDSR-Siemens_Flash-QA-DS.dcm", "RF-RDSR-Siemens-Zee.dcm", "MG-RDSR-Hologic_2D.dcm"}) {
        SCOPED_TRACE(name);
        LogTail log;
        // The report itself is not needed here; load() already records a failure if the file
        // cannot be read, and only the log is of interest.
        load(name);
        EXPECT_FALSE(log.contains("SR document has errors")) << log.text();
    }
}

TEST_F(VendorCorpusTest, NonDoseFilesAreRefused) {
    struct Case {
        const char* file;
        const char* logLine; // nullptr: refused without a log line
    } cases[] = {
        {"ESR_non-dose.dcm", "This kind of SR not supported: 1.2.840.10008.5.1.4.1.1.88.22\n"},
        {"CT-SC-Philips_Brilliance16P.dcm", nullptr},
        {"MG-Im-Hologic-PropProj.dcm", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogTail log;
        // Created for CT, the type each test starts with. The files have to be refused for what
        // they hold.
        auto report = CreateDoseReport(GetCurrentSrType());
        std::string reason;
        EXPECT_FALSE(LoadDoseReportFile(otherFile(c.file).string(), *report, &reason));
        // The caller gets a reason in each case, also where the log stays silent.
        EXPECT_FALSE(reason.empty());
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("not supported")) << log.text();
        }
    }
}

TEST_F(VendorCorpusTest, TheCtDoseReportOfAnEnhancedSrIsRead) {
    // Selected outright, because this file is not loaded through load(), which would take the type
    // from the name.
    SelectSrType(SrType::Ct);
    LogTail log;
    auto report = CreateDoseReport(GetCurrentSrType());
    std::string reason;
    ASSERT_TRUE(LoadDoseReportFile(otherFile("CT-ESR-GE_Optima.dcm").string(), *report, &reason)) << reason;
    EXPECT_TRUE(log.contains("dose report in Enhanced SR Storage\n")) << log.text();
    // Six acquisitions, four at a constant angle and two spiral. The four have no DLP, so their
    // places in that column are blank, which the filter below makes use of.
    const Pin pins[] = {
        {"", "Procedure reported", "Computed Tomography X-Ray||"},
        {"", "System Name", "Optima CT660||"},
        {"", "Device Observer Name", "geoptima||"},
        {"", "CT Dose Length Product Total", "415.82 mGycm||"},
        {"", "CT Acquisition Type",
         "Constant Angle Acquisition||Constant Angle Acquisition||Spiral Acquisition||"
         "Constant Angle Acquisition||Constant Angle Acquisition||Spiral Acquisition||"},
        {"", "DLP", " || ||155.97 mGycm|| || ||259.85 mGycm||"},
        {"", "X-ray Tube Current", "10.0 mA||20.0 mA||85.0 mA||10.0 mA||20.0 mA||100.0 mA||"},
    };
    for (const Pin& pin : pins) {
        SCOPED_TRACE(pin.label);
        EXPECT_EQ(report->GetJoinedValues(FindAttributeByName(pin.label, AnyKind)->GetKey()), pin.joined);
    }
    // Its four scouts carry no protocol; their acquisition type tells.
    QueryCriteria criteria;
    // With topograms left out, the report as a whole still has to pass, because two spiral
    // acquisitions remain.
    criteria.setIncludeTopogram(false);
    EXPECT_FALSE(report->IsFilteredOut(&criteria));
    // Asked after IsFilteredOut, which also narrows the rows the report shows. Of the six entries
    // pinned above, the four blanks are gone and the two spiral values remain.
    EXPECT_EQ(report->GetJoinedValues(FindAttributeByName("DLP", AnyKind)->GetKey()),
              "155.97 mGycm||259.85 mGycm||");
}

TEST_F(VendorCorpusTest, NotADicomFileIsAnInvalidFile) {
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir / "junk.dcm", "this is not DICOM");
    LogTail log;
    auto report = CreateDoseReport(GetCurrentSrType());
    // Called without a place for the reason, which is optional; the log has to tell of the failure
    // on its own.
    EXPECT_FALSE(LoadDoseReportFile((dir / "junk.dcm").string(), *report));
    EXPECT_TRUE(log.contains("Load SR file error! ")) << log.text();
}

// Every item of a document read from its bytes, as one text.
std::string itemsOf(EncodedSrDocument& document) {
    // One line per item, holding level, container mark, code, scheme, meaning and value, so a
    // container at level 2 begins with "2C ". Two readings can then be compared as plain strings,
    // and a difference in order shows as well as one in content. The callback copies the texts at
    // once and keeps nothing of the item.
    std::string all;
    EXPECT_TRUE(document.ReadItems([&all](const EncodedSrDocument::ItemText& item) {
        all += std::to_string(item.level) + (item.container ? "C " : "  ");
        all.append(item.codeValue).append("|").append(item.codingScheme).append("|").append(item.meaning);
        all.append("=").append(item.value).append("\n");
    }));
    return all;
}

TEST_F(VendorCorpusTest, FilesReadFromTheirBytesGiveTheReportsOfTheToolkitsDataSet) {
    // The byte reader takes the files the direct read of the toolkit's data
    // set takes, and each gives, in every report type, the report the
    // toolkit's data set gives, value for value.
    DoseSrReader::PrepareToolkit();
    // One set for the files the byte reader accepts and one for those the direct read of the data
    // set accepts. Both are filled in the same loop and compared at the end.
    std::set<std::string> taken, direct;
    for (const auto& path : testsupport::allRdsrFiles()) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(path.string().c_str()).good());
        if (SrContentItems().ReadDataSet(*file.getDataset()))
            direct.insert(name);
        EncodedSrDocument document(path.string());
        if (!document.Scan())
            continue;
        taken.insert(name);
        // Read a few hundred bytes at a time, values and items lie across
        // the edges of what is at hand: the same items.
        EncodedSrDocument small(path.string(), 300);
        // The small window must not change whether a file is accepted, so a refusal here is a
        // failure, whereas the first scan may refuse.
        ASSERT_TRUE(small.Scan());
        EXPECT_EQ(itemsOf(small), itemsOf(document));
        // Each file is read as all three types, whatever its own. A CT file read as mammography
        // may give little, but both ways of reading have to give the same.
        for (const SrType type : {SrType::Ct, SrType::ProjectionXray, SrType::Mammography}) {
            SelectSrType(type);
            std::string uid, toolkitUid;
            auto fromBytes = CreateDoseReport(GetCurrentSrType());
            std::string reason;
            // Passes the address of uid as well, so the SOP Instance UID found on this path can be
            // compared with the one the toolkit finds in the data set.
            ASSERT_TRUE(LoadDoseReportFile(path.string(), *fromBytes, &reason, &uid)) << reason;
            const auto fromToolkit = readThroughToolkit(path.string(), &toolkitUid);
            // The XML text stands for the whole report, so one comparison covers its values
            // without listing the attributes.
            EXPECT_EQ(fromBytes->ToXml(), fromToolkit->ToXml());
            EXPECT_EQ(uid, toolkitUid);
        }
    }
    SelectSrType(SrType::Ct);
    // Equality works in both directions: it fails for a file only the byte reader takes as well as
    // for one only the direct read takes.
    EXPECT_EQ(taken, direct);
    // Two empty sets would be equal too. The floor makes sure the comparisons in the loop were
    // carried out for a fair number of files.
    EXPECT_GE(taken.size(), 8u);
}

} // namespace
