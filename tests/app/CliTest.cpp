// velora-cli as a user runs it: output, exit status and option placement.
#include "TestSupport.h"

#include "SrCorpus.h"
#include "SrPresets.h"
#include "SrWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using CliRun = testsupport::CommandRun;

// Standard error is dropped; reasons are checked through the log elsewhere.
CliRun runCli(const std::string& arguments) {
    // The arguments join the command line as bare text, so a test must itself quote whatever the
    // shell would expand or split, as '--system-name 'SOMATOM*'' does further down.
    return testsupport::runCommand(std::string(VELORA_CLI) + " " + arguments);
}

// Finds the prefix only right after a line break, so the first line of the text can never match.
// Callers end the prefix with a tab, which keeps a label from matching a longer one that begins
// the same way. Without a match the result is empty, and the comparison in the test then fails.
std::string lineStartingWith(const std::string& text, const std::string& prefix) {
    std::size_t at = text.find("\n" + prefix);
    if (at == std::string::npos)
        return {};
    // Steps over the line break that was part of the search, so the result begins with the prefix
    // itself.
    at += 1;
    // On a last line without a line break, find gives npos. The count is then still larger than
    // what is left, and substr stops at the end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

TEST(CliTest, DumpPrintsEveryAttributeInDictionaryOrder) {
    testsupport::ScratchDir dir;
    SrMammoOptions options;
    ASSERT_TRUE(writeDoseSr((dir / "mg.dcm").string(), {}, makeMammoReport(options)));
    const std::string file = (dir / "mg.dcm").string();

    // Options may follow the file names.
    const CliRun run = runCli("dump " + file + " --type mammo");
    ASSERT_EQ(run.status, 0) << run.out;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // does not search the whole output. The same form is used throughout these tests.
    EXPECT_EQ(run.out.rfind("# " + file + "\nPatientID\t", 0), 0u) << run.out;
    std::size_t lines = 0;
    // A comparison adds 0 or 1, so this counts line breaks. A value printed with a raw line break
    // in it would raise the count.
    for (char c : run.out)
        lines += c == '\n';
    // One header line for the file plus one line for each of the 68 attributes, whether or not the
    // report has a value for it.
    EXPECT_EQ(lines, 1u + 68u);
    // Each value is closed by "||", the last one too, so two values give "a||b||". The tab in the
    // prefix keeps longer labels out.
    EXPECT_EQ(lineStartingWith(run.out, "Accumulated Average Glandular Dose\t"),
              "Accumulated Average Glandular Dose\t2.72 mGy||2.67 mGy||");
    EXPECT_EQ(lineStartingWith(run.out, "System Name\t"), "System Name\tSelenia Dimensions||");
}

TEST(CliTest, ExitStatusTellsLoadFailuresFromUsageErrors) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(writeDoseSr((dir / "ct.dcm").string(), {}, makeCtReport({})));
    testsupport::writeFile(dir / "junk.dcm", "not dicom");
    const std::string good = (dir / "ct.dcm").string();
    const std::string junk = (dir / "junk.dcm").string();

    // The unreadable file comes first on purpose: the good one after it must still be dumped, and
    // the status must be 1 all the same.
    const CliRun mixed = runCli("dump --type ct " + junk + " " + good);
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out.rfind("# " + junk + ": not loaded\n# " + good + "\n", 0), 0u) << mixed.out;

    // Status 2 stands for a command line that cannot be run, 0 for a request for help. The test
    // never creates x.dcm, so a 2 in those rows shows that the options were refused before a load
    // failure could give 1.
    struct Case {
        const char* arguments;
        int status;
    } cases[] = {
        {"", 2},
        {"dump", 2},
        {"dump --type pet x.dcm", 2},
        {"dump --frobnicate x.dcm", 2},
        {"dump --type", 2},
        {"bogus", 2},
        {"dump --help", 0},
        {"--help", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runCli(c.arguments).status, c.status) << c.arguments;
    EXPECT_NE(runCli("dump --help").out.find("--type ct|xray|mammo"), std::string::npos);
}

TEST(CliTest, DumpAppliesTheCriteriaOptions) {
    testsupport::ScratchDir dir;
    // The values sit on the edges of the criteria below: the weight 72.5 equals an upper bound,
    // the study date equals both date bounds, and the birth date lies one day after the study's
    // day of the year, so the patient is just short of 45.
    SrHeader header;
    header.patientId = "P-1";
    header.studyDate = "20240305";
    header.patientWeight = "72.5";
    header.patientBirthDate = "19790306";
    ASSERT_TRUE(writeDoseSr((dir / "ct.dcm").string(), header, makeCtReport({})));
    const std::string file = (dir / "ct.dcm").string();

    // The default CT report is a topogram followed by a spiral scan.
    const CliRun all = runCli("dump " + file);
    EXPECT_EQ(lineStartingWith(all.out, "Acquisition Protocol\t"),
              "Acquisition Protocol\tTopogram||Thorax Routine||");
    // Leaving out the topogram removes its value from the column altogether; it does not leave an
    // empty place before the "||".
    const CliRun noTopogram = runCli("dump --no-topogram " + file);
    EXPECT_EQ(lineStartingWith(noTopogram.out, "Acquisition Protocol\t"),
              "Acquisition Protocol\tThorax Routine||");

    // Rows come in pairs around a bound where possible. For the weight 72.5, "--weight-to 72.5"
    // keeps the report and "--weight-from 72.6" drops it, so bounds are inclusive. Both "--option
    // value" and "--option=value" appear, and a list such as Head,Thorax needs only one match.
    struct Case {
        const char* options;
        bool kept;
    } cases[] = {
        {"--patient-id P-*", true},
        {"--patient-id Q*", false},
        {"--study-date-from 2024-03-05 --study-date-to 2024-03-05", true},
        {"--study-date-from 2024-03-06", false},
        {"--body-part Head,Thorax", true},
        {"--body-part Head", false},
        {"--system-name 'SOMATOM*'", true},
        {"--weight-from 70 --weight-to 72.5", true},
        {"--weight-to=70", false},
        {"--weight-from 72.6", false},
        // Born 1979-03-06, studied 2024-03-05: 44 years and 365 of 366 days.
        {"--age-from 44 --age-to 44.999", true},
        {"--age-from 45", false},
        {"--age-to 44", false},
        {"--age-from 0 --weight-from 0", true},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli("dump " + std::string(c.options) + " " + file);
        // A dump of nothing but filtered out reports produced nothing.
        EXPECT_EQ(run.status, c.kept ? 0 : 1) << c.options;
        // The expected text for a kept report ends in a line break right after the file name, so a
        // header that goes on with ": filtered out" cannot pass for it.
        const std::string expected = c.kept ? "# " + file + "\n" : "# " + file + ": filtered out\n";
        EXPECT_EQ(run.out.rfind(expected, 0), 0u) << c.options << "\n" << run.out;
    }
    // A day that the calendar lacks, a date in another layout and a gender outside the accepted
    // names are usage errors with status 2, not criteria that happen to match nothing.
    for (const char* bad : {"--study-date-from 2024-02-30", "--study-date-to 05.03.2024", "--gender Both"})
        EXPECT_EQ(runCli("dump " + std::string(bad) + " " + file).status, 2) << bad;
    // A lower bound above the upper one is refused, as are values outside 0 to 1000. The text must
    // be a plain decimal number as a whole: 7e1 is refused for its exponent and 70kg for its unit.
    const struct {
        const char* options;
        const char* message;
    } badRanges[] = {
        {"--weight-from 80 --weight-to 70", "--weight-from is above --weight-to"},
        {"--age-from 18 --age-to 1.5", "--age-from is above --age-to"},
        {"--age-to -1", "--age-to needs a number from 0 to 1000"},
        {"--weight-from 7e1", "--weight-from needs a number"},
        {"--weight-to 70kg", "--weight-to needs a number"},
        {"--age-from 1001", "--age-from needs a number"},
    };
    for (const auto& bad : badRanges) {
        // The usage error on standard error, read through standard output.
        const CliRun run = testsupport::runCommand("(" + std::string(VELORA_CLI) + " dump " + bad.options +
                                                   " " + file + " 2>&1)");
        EXPECT_EQ(run.status, 2) << bad.options;
        EXPECT_NE(run.out.find(bad.message), std::string::npos) << bad.options << "\n" << run.out;
    }

    // A report that does not tell the weight fails a weight bound, whatever it is.
    SrHeader unweighed = header;
    // Only the weight is cleared. The birth date stays, so the age criterion can still be worked
    // out for this report, and the two checks that follow differ in the weight alone.
    unweighed.patientWeight.clear();
    ASSERT_TRUE(writeDoseSr((dir / "unweighed.dcm").string(), unweighed, makeCtReport({})));
    const std::string unweighedFile = (dir / "unweighed.dcm").string();
    EXPECT_EQ(runCli("dump --weight-to 1000 " + unweighedFile)
                  .out.rfind("# " + unweighedFile + ": filtered out\n", 0),
              0u);
    // The same report passes an age bound, which shows that the missing weight, and nothing else
    // about the file, made the previous run drop it.
    EXPECT_EQ(runCli("dump --age-to 1000 " + unweighedFile).out.rfind("# " + unweighedFile + "\n", 0), 0u);

    // Every command with criteria takes them; import keeps them in the file it writes.
    const std::string out = (dir / "kept.xml").string();
    // The weighed report meets both criteria and the unweighed one fails the weight bound. One
    // report is enough for status 0.
    const CliRun imported =
        runCli("import --weight-from 70 --age-to 50 -o " + out + " " + file + " " + unweighedFile);
    EXPECT_EQ(imported.status, 0) << imported.out;
    const std::string saved = testsupport::readFile(out);
    // The two attributes must stand next to each other in this order, with the numbers as they
    // were typed.
    EXPECT_NE(saved.find(R"( Query_Weight_From="70" Query_Age_To="50" )"), std::string::npos) << saved;
    // The first and the last "<DoseInfo" lie at the same offset, which rules out a second report
    // in the file.
    EXPECT_EQ(saved.find("<DoseInfo"), saved.rfind("<DoseInfo")) << "one report kept";
    EXPECT_NE(runCli("export --help").out.find("--weight-from KG"), std::string::npos);
}

TEST(CliTest, DumpTakesTheReportTypeOfAConfigurationFile) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(writeDoseSr((dir / "mg.dcm").string(), {}, makeMammoReport({})));
    // The configuration holds the full type name "Mammography", while the command line option uses
    // the short form "mammo".
    testsupport::writeFile(dir / "conf.xml", "<root><Velora_param Last_SRType=\"Mammography\"/></root>");
    const std::string file = (dir / "mg.dcm").string();
    const CliRun run = runCli("dump --config " + (dir / "conf.xml").string() + " " + file);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("# " + file + "\nPatientID\t", 0), 0u) << run.out;
    // --type wins over the configuration; a file of another type is skipped, and nothing dumped fails.
    const CliRun ct = runCli("dump --type ct --config " + (dir / "conf.xml").string() + " " + file);
    // The whole output is compared, so nothing but the skip line may be printed.
    EXPECT_EQ(ct.out, "# " + file + ": skipped\n");
    EXPECT_EQ(ct.status, 1);
}

TEST(CliTest, ImportMergeAndDumpOfDoseReportFiles) {
    testsupport::ScratchDir dir;
    const std::vector<std::string> ct = generateCorpus((dir / "ct").string(), 2, 11u, SrCorpusKind::Ct);
    testsupport::writeFile(dir / "junk.dcm", "junk");
    const std::string out = (dir / "out.xml").string();
    // Two files load and the junk file does not. An import that got at least some reports still
    // ends with 0, unlike a dump with an unreadable file among its inputs.
    const CliRun imported =
        runCli("import -o " + out + " " + ct[0] + " " + ct[1] + " " + (dir / "junk.dcm").string());
    EXPECT_EQ(imported.status, 0);
    // The three counts add up to the three files given: 2 + 0 + 1.
    EXPECT_EQ(imported.out, "Load SR completed.  [ 2 ] loaded, [ 0 ] filtered out, [ 1 ] invalid.\n");

    // Each report of the file, with the lines a dump of its SR file gives.
    const CliRun fromXml = runCli("dump " + out);
    EXPECT_EQ(fromXml.status, 0);
    EXPECT_EQ(fromXml.out.rfind("# " + out + " report 1\nGender\t", 0), 0u) << fromXml.out.substr(0, 200);
    EXPECT_NE(fromXml.out.find("# " + out + " report 2\n"), std::string::npos);
    const CliRun fromSr = runCli("dump " + ct[0]);
    // The header lines differ, one naming the SR file and the other the XML file with a report
    // number, so both are cut off before the attribute lines are compared.
    const std::string srLines = fromSr.out.substr(fromSr.out.find('\n') + 1);
    const std::size_t first = fromXml.out.find('\n') + 1;
    // The second report follows in the XML dump, so only as many characters as the SR dump has are
    // compared.
    EXPECT_EQ(fromXml.out.substr(first, srLines.size()), srLines);

    // Merging the file with itself adds no event twice; a file of another type is refused.
    const std::string merged = (dir / "merged.xml").string();
    EXPECT_EQ(runCli("merge -o " + merged + " " + out + " " + out).status, 0);
    // The files must agree byte for byte, not only in their events.
    EXPECT_EQ(testsupport::readFile(merged), testsupport::readFile(out));
    ASSERT_TRUE(writeDoseSr((dir / "mg.dcm").string(), {}, makeMammoReport({})));
    const std::string mammo = (dir / "mg.xml").string();
    EXPECT_EQ(runCli("import --type mammo -o " + mammo + " " + (dir / "mg.dcm").string()).status, 0);
    // The output path already holds the result of the merge above, so this run also shows that a
    // refusal does not touch an existing file.
    const CliRun refused = runCli("merge -o " + merged + " " + out + " " + mammo);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(testsupport::readFile(merged), testsupport::readFile(out));
}

} // namespace
