// velora-cli batch work against the real executable: the option conventions,
// folders and file lists, report types found per file, exit statuses with
// their stderr, and outputs written all or nothing.
#include "TestSupport.h"

#include "SrCorpus.h"
#include "SrPresets.h"
#include "SrWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::contains;
using testsupport::countOf;

struct CliOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Standard error goes to a file of the scratch folder, to check what it names.
CliOutcome runCli(const testsupport::ScratchDir& dir, const std::string& arguments,
                  const std::string& input = {}) {
    const std::string errFile = (dir / "stderr.txt").string();
    // Grouped, so that the runner's own redirection of standard error does not win.
    std::string line = "{ " + std::string(VELORA_CLI) + " " + arguments + " 2>" + errFile;
    if (!input.empty())
        line += " <" + input;
    line += "; }";
    const testsupport::CommandRun run = testsupport::runCommand(line);
    return {run.status, run.out, testsupport::readFile(errFile)};
}

// A folder holding one report of each type, a junk file, a hidden DICOM file
// and a text file that a walk must pass over.
struct MixedFolder {
    testsupport::ScratchDir dir;
    std::string root, ct, xray, mammo, junk;

    MixedFolder() {
        root = (dir / "in").string();
        std::filesystem::create_directories(dir / "in" / "sub" / "deeper");
        std::filesystem::create_directories(dir / "in" / ".hidden");
        ct = (dir / "in" / "a-ct").string();
        xray = (dir / "in" / "sub" / "b-rf.dcm").string();
        mammo = (dir / "in" / "sub" / "deeper" / "c-mg").string();
        junk = (dir / "in" / "d-junk.dcm").string();
        EXPECT_TRUE(writeDoseSr(ct, {}, makeCtReport({})));
        EXPECT_TRUE(writeDoseSr(xray, {}, makeProjectionReport({})));
        EXPECT_TRUE(writeDoseSr(mammo, {}, makeMammoReport({})));
        EXPECT_TRUE(writeDoseSr((dir / "in" / ".hidden" / "e-ct").string(), {}, makeCtReport({})));
        EXPECT_TRUE(writeDoseSr((dir / "in" / ".f-ct").string(), {}, makeCtReport({})));
        // Not DICOM by content, so the walk leaves it, whatever its name.
        testsupport::writeFile(dir / "in" / "notes.dcm", "some notes");
        // DICM at 128, but no data set: the walk takes it and the load names it.
        testsupport::writeFile(junk, std::string(128, '\0') + "DICM" + "garbage");
    }
};

TEST(CliBatchTest, CommonOptionConventions) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(writeDoseSr((dir / "ct.dcm").string(),
                            [] {
                                SrHeader header;
                                header.studyDate = "20240305";
                                header.patientBirthDate = "19600102";
                                return header;
                            }(),
                            makeCtReport({})));
    const std::string file = (dir / "ct.dcm").string();
    struct Case {
        std::string arguments;
        int status;
        std::string outStart; // expected start of standard output
        std::string errPart;  // expected within standard error
    } cases[] = {
        {"--version", 0, "velora-cli 2\n", ""},
        {"dump --version", 0, "velora-cli 2\n", ""},
        {"merge --version", 0, "velora-cli 2\n", ""},
        {"-h", 0, "usage: velora-cli COMMAND", ""},
        {"dump -h", 0, "usage: velora-cli dump", ""},
        {"import --help", 0, "usage: velora-cli import", ""},
        {"merge -h", 0, "usage: velora-cli merge", ""},
        {"export -h", 0, "usage: velora-cli export", ""},
        {"dump --type=ct " + file, 0, "# " + file + "\n", ""},
        {"dump --study-date-from=20240305 --study-date-to 2024-03-05 " + file, 0, "# " + file + "\n", ""},
        // Nothing dumped is a failure.
        {"dump --study-date-from 20240306 " + file, 1, "# " + file + ": filtered out\n", "all filtered out"},
        {"dump --study-date-to=20240304 " + file, 1, "# " + file + ": filtered out\n", "all filtered out"},
        {"dump --birth-date-from 19600102 --birth-date-to=19600102 " + file, 0, "# " + file + "\n", ""},
        {"dump --birth-date-from 19600103 " + file, 1, "# " + file + ": filtered out\n", "all filtered out"},
        {"dump --study-date-from 20240230 " + file, 2, "", "--study-date-from"},
        {"dump --birth-date-to=1960-1-2 " + file, 2, "", "--birth-date-to"},
        {"dump --study-date-from 202403051 " + file, 2, "", "--study-date-from"},
        {"dump --type=pet " + file, 2, "", "--type"},
        {"dump --type= " + file, 2, "", "--type needs a value"},
        {"dump --type", 2, "", "--type needs a value"},
        {"dump --frobnicate=1 " + file, 2, "", "unknown option --frobnicate"},
        {"dump --no-topogram=yes " + file, 2, "", "--no-topogram takes no value"},
        {"import " + file, 2, "", "-o"},
        {"merge -o x.xml", 2, "", "no file given"},
        {"dump --files-from " + (dir / "missing.txt").string(), 2, "", "--files-from"},
    };
    for (const Case& c : cases) {
        const CliOutcome run = runCli(dir, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << c.arguments << "\n" << run.out.substr(0, 200);
        EXPECT_TRUE(contains(run.err, c.errPart)) << c.arguments << "\n" << run.err;
    }
}

TEST(CliBatchTest, DumpOfAMixedFolderPrintsEachFileWithItsOwnType) {
    MixedFolder in;
    const CliOutcome run = runCli(in.dir, "dump " + in.root);
    // The junk file did not load.
    EXPECT_EQ(run.status, 1) << run.err;
    // Name order, hidden entries and non-DICOM content left out.
    EXPECT_EQ(countOf(run.out, "\n# ") + (run.out.rfind("# ", 0) == 0), 4) << run.out.substr(0, 400);
    EXPECT_EQ(run.out.rfind("# " + in.ct + "\n", 0), 0u);
    EXPECT_TRUE(contains(run.out, "# " + in.junk + ": not loaded\n"));
    EXPECT_FALSE(contains(run.out, "e-ct"));
    EXPECT_FALSE(contains(run.out, "notes.dcm"));
    EXPECT_TRUE(contains(run.err, in.junk + ": "));
    // Each with its own dictionary: mammography's label is not in the others'.
    const std::size_t mammoAt = run.out.find("# " + in.mammo + "\n");
    const std::size_t xrayAt = run.out.find("# " + in.xray + "\n");
    ASSERT_NE(mammoAt, std::string::npos);
    ASSERT_NE(xrayAt, std::string::npos);
    EXPECT_LT(xrayAt, mammoAt) << "name order: sub/b-rf.dcm before sub/deeper/c-mg";
    EXPECT_EQ(countOf(run.out, "\nAccumulated Average Glandular Dose\t"), 1);
    EXPECT_NE(run.out.find("\nAccumulated Average Glandular Dose\t", mammoAt), std::string::npos);

    // With --type, the files of the other types are skipped and named.
    const CliOutcome ctOnly = runCli(in.dir, "dump --type ct " + in.root);
    EXPECT_TRUE(contains(ctOnly.out, "# " + in.xray + ": skipped\n"));
    EXPECT_TRUE(contains(ctOnly.out, "# " + in.mammo + ": skipped\n"));
    EXPECT_TRUE(contains(ctOnly.err, in.xray + ": skipped: a Projection X-Ray report"));
    EXPECT_TRUE(contains(ctOnly.err, in.mammo + ": skipped: a Mammography report"));
}

TEST(CliBatchTest, ImportOfAMixedFolderTakesTheFirstTypeAndNamesTheRest) {
    MixedFolder in;
    const std::string out = (in.dir / "out.xml").string();
    const CliOutcome run = runCli(in.dir, "import -q -o " + out + " " + in.root);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Load SR completed.  [ 1 ] loaded, [ 0 ] filtered out, [ 1 ] invalid. "
                       "[ 2 ] skipped (another report type).\n");
    EXPECT_TRUE(contains(run.err, in.junk + ": invalid: "));
    EXPECT_TRUE(
        contains(run.err, in.xray + ": skipped: a Projection X-Ray report, not Computed Tomography X-ray"));
    EXPECT_TRUE(contains(run.err, in.mammo + ": skipped: a Mammography report"));
    const CliOutcome dumped = runCli(in.dir, "dump " + out);
    EXPECT_EQ(dumped.status, 0);
    EXPECT_EQ(countOf(dumped.out, "# " + out + " report "), 1);

    // --type picks the type; the CT report is skipped then.
    const CliOutcome mammo = runCli(in.dir, "import --type=mammo -o " + out + " " + in.root);
    EXPECT_EQ(mammo.status, 0) << mammo.err;
    EXPECT_TRUE(contains(mammo.out, "[ 1 ] loaded"));
    EXPECT_TRUE(
        contains(mammo.err, in.ct + ": skipped: a Computed Tomography X-ray report, not Mammography"));
}

TEST(CliBatchTest, FailuresExitOneNameTheFilesAndWriteNothing) {
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir / "junk1.dcm", "not dicom");
    testsupport::writeFile(dir / "junk2.dcm", std::string(128, '\0') + "DICM");
    ASSERT_TRUE(writeDoseSr((dir / "ct.dcm").string(), {}, makeCtReport({})));
    ASSERT_TRUE(writeDoseSr((dir / "mg.dcm").string(), {}, makeMammoReport({})));
    const std::string ctXml = (dir / "ct.xml").string();
    const std::string mgXml = (dir / "mg.xml").string();
    ASSERT_EQ(runCli(dir, "import -o " + ctXml + " " + (dir / "ct.dcm").string()).status, 0);
    ASSERT_EQ(runCli(dir, "import -o " + mgXml + " " + (dir / "mg.dcm").string()).status, 0);
    const std::string junk1 = (dir / "junk1.dcm").string();
    const std::string junk2 = (dir / "junk2.dcm").string();
    const std::string out = (dir / "out.xml").string();

    struct Case {
        std::string arguments;
        std::vector<std::string> errParts;
    } cases[] = {
        // Every file invalid: nothing imported.
        {"import -o " + out + " " + junk1 + " " + junk2,
         {junk1 + ": invalid", junk2 + ": invalid", "not written"}},
        // Every file of another type than --type.
        {"import --type xray -o " + out + " " + (dir / "ct.dcm").string(),
         {"ct.dcm: skipped", "not written"}},
        // Criteria reject every report.
        {"import --body-part Head -o " + out + " " + (dir / "ct.dcm").string(), {"not written"}},
        // Two report types: refused before anything is read, whichever comes first.
        {"merge -o " + out + " " + ctXml + " " + mgXml,
         {mgXml + ": a Mammography report file", "not written"}},
        {"merge -o " + out + " " + mgXml + " " + ctXml,
         {ctXml + ": a Computed Tomography X-ray report file"}},
        {"merge -o " + out + " " + ctXml + " " + junk1, {junk1 + ": ", "not written"}},
        {"export --format csv -o " + out + " " + junk1, {junk1 + ": invalid", "not written"}},
        {"dump --type mammo " + (dir / "ct.dcm").string(),
         {"ct.dcm: skipped: a Computed Tomography X-ray report"}},
        {"dump " + junk1, {junk1 + ": "}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out);
        const CliOutcome run = runCli(dir, c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.err;
        for (const std::string& part : c.errParts)
            EXPECT_TRUE(contains(run.err, part)) << c.arguments << "\nmissing: " << part << "\n" << run.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.arguments;
    }

    // An existing output stays as it was.
    testsupport::writeFile(out, "before");
    EXPECT_EQ(runCli(dir, "merge -o " + out + " " + ctXml + " " + mgXml).status, 1);
    EXPECT_EQ(runCli(dir, "import -o " + out + " " + junk1).status, 1);
    EXPECT_EQ(testsupport::readFile(out), "before");

    // The export of a mixed pair keeps the first type and names the other.
    const std::string csv = (dir / "out.csv").string();
    const CliOutcome exported = runCli(dir, "export --format csv -o " + csv + " " + ctXml + " " + mgXml);
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(contains(exported.err, mgXml + ": skipped: a Mammography report"));
    EXPECT_TRUE(contains(exported.err, "1 of another report type skipped"));
    EXPECT_TRUE(std::filesystem::exists(csv));
}

// Nothing is sent for a node that lacks what a connection needs, and the
// user is told which field is missing.
TEST(CliBatchTest, EchoOfANodeWithoutAddressOrPortSaysWhatIsMissing) {
    testsupport::ScratchDir dir;
    const std::string config = (dir / "velora_conf.xml").string();
    testsupport::writeFile(config, "<root><Velora_param AE_Title=\"VELORA\" IP_Port=\"5104\" Time_out=\"5\"/>"
                                   "<Remote_PACS><NOADDR AE_Title=\"PACS\" IP_Port=\"104\"/>"
                                   "<NOPORT AE_Title=\"PACS\" IP_Addr=\"127.0.0.1\"/></Remote_PACS></root>");
    const struct {
        const char* node;
        const char* said;
    } cases[] = {
        {"NOADDR", "node 'NOADDR' has no IP address in the configuration"},
        {"NOPORT", "node 'NOPORT' has no port in the configuration"},
    };
    for (const auto& c : cases) {
        const CliOutcome run = runCli(dir, std::string("echo ") + c.node + " --config " + config);
        EXPECT_EQ(run.status, 1) << c.node << "\n" << run.err;
        EXPECT_TRUE(contains(run.err, c.said)) << c.node << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.node;
    }
}

TEST(CliBatchTest, FilesFromStandardInputTakesTenThousandFiles) {
    testsupport::ScratchDir dir;
    constexpr int kCount = 10000;
    const std::vector<std::string> files =
        generateCorpus((dir / "corpus").string(), kCount, 7u, SrCorpusKind::Ct);
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kCount));
    {
        std::ofstream list(dir / "list.txt");
        for (const std::string& file : files)
            list << file << "\n";
        // A blank line is no file.
        list << "\n";
    }
    const std::string out = (dir / "out.xml").string();
    const CliOutcome run = runCli(dir, "import --files-from - -o " + out, (dir / "list.txt").string());
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 400);
    // Not a terminal: no progress line.
    EXPECT_EQ(run.err, "");
    // Every listed file was read: loaded and filtered (repeated events) add up to the list.
    int loaded = -1, filtered = -1, invalid = -1;
    ASSERT_EQ(std::sscanf(run.out.c_str(),
                          "Load SR completed.  [ %d ] loaded, [ %d ] filtered out, [ %d ] invalid.", &loaded,
                          &filtered, &invalid),
              3)
        << run.out;
    EXPECT_EQ(loaded + filtered, kCount);
    EXPECT_EQ(invalid, 0);
    EXPECT_GT(loaded, 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}

} // namespace
