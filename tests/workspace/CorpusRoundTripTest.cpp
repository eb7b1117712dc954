// Every vendor SR of a report type, saved, opened into a new workspace and
// saved again: the same file, and every column of every report unchanged.
#include "DoseFileTestSupport.h"
#include "extract/DoseReportReader.h"

#include "dose/AsciiText.h"
#include "dose/CharacterSet.h"
#include "workspace/DoseReportFile.h"

namespace {

// Loads the sample SR files that belong to one report type into a session, saves the workspace,
// reads it back and saves it again, then compares the files byte by byte and the reports column by
// column. A report in another character set than the saved file is expected back in the file's
// encoding. WithParamInterface is mixed in because DoseFileTest already brings the testing::Test
// base.
class CorpusRoundTripTest : public DoseFileTest, public ::testing::WithParamInterface<SrType> {};

TEST_P(CorpusRoundTripTest, SavesOpensAndSavesAgainToTheSameFile) {
    // SetUp has selected CT, so the type under test must be selected before reports are created
    // and the current dictionary is walked.
    SelectSrType(GetParam());
    auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
    QueryCriteria criteria;
    criteria.setDicomNode("CORPUS");
    criteria.setSerialNumber("*");
    session->setCriteria(criteria);
    int offered = 0;
    for (const auto& file : testsupport::allRdsrFiles()) {
        auto report = CreateDoseReport(GetCurrentSrType());
        if (!LoadDoseReportFile(file.string(), *report))
            continue;
        // Counts the files that load, whatever their type. The session must end up with fewer
        // reports than this, which proves that addReport turned some away.
        ++offered;
        // The type filter keeps the files of this type only.
        session->addReport(std::move(report));
    }
    ASSERT_GT(session->reportCount(), 0);
    ASSERT_LT(session->reportCount(), offered);
    SessionManager original;
    original.addSession(std::move(session));
    ASSERT_TRUE(SaveDoseReportFile(path("first.xml"), original));
    const std::string declared = ProbeEncoding(path("first.xml"));

    SessionManager opened;
    DoseReportReadResult result;
    ASSERT_TRUE(ReadDoseReportFile(path("first.xml"), opened, &result));
    EXPECT_FALSE(result.invalidFile);
    ASSERT_TRUE(SaveDoseReportFile(path("second.xml"), opened));
    EXPECT_EQ(testsupport::readFile(path("second.xml")), testsupport::readFile(path("first.xml")));
    // Reading with a fourth argument of 1 instead of the default, and with no result object, must
    // lead to the same bytes.
    SessionManager oneByOne;
    ASSERT_TRUE(ReadDoseReportFile(path("first.xml"), oneByOne, nullptr, 1));
    ASSERT_TRUE(SaveDoseReportFile(path("third.xml"), oneByOne));
    EXPECT_EQ(testsupport::readFile(path("third.xml")), testsupport::readFile(path("first.xml")));

    const auto& before = original.sessions().front()->reports();
    ASSERT_EQ(opened.sessions().size(), 1u);
    const auto& after = opened.sessions().front()->reports();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Null when the character set has no encoding in the table; the value is then expected
        // back unchanged.
        const char* own = DeclaredEncodingOf(before[i]->GetCharacterSet());
        for (const DoseAttribute& attribute : CurrentDictionary()) {
            std::string expected = before[i]->GetJoinedValues(attribute.GetKey());
            if (own && !equalsIgnoringAsciiCase(own, declared)) {
                // The input is a copy because the output goes into the same string.
                ASSERT_TRUE(ConvertText(std::string(expected), own, declared.c_str(), expected));
            }
            EXPECT_EQ(after[i]->GetJoinedValues(attribute.GetKey()), expected)
                << "report " << i << " (" << before[i]->GetPatientId() << "), " << attribute.GetLabel();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, CorpusRoundTripTest,
                         ::testing::Values(SrType::Ct, SrType::ProjectionXray, SrType::Mammography),
                         [](const ::testing::TestParamInfo<SrType>& info) {
                             // The test framework needs a distinct name for each parameter. A
                             // further type in the list above needs its own case here, or it would
                             // clash with Mammography.
                             switch (info.param) {
                             case SrType::Ct:
                                 return "Ct";
                             case SrType::ProjectionXray:
                                 return "ProjectionXray";
                             default:
                                 return "Mammography";
                             }
                         });

} // namespace
