// velora-cli against hostile input: files that crashed or stalled DCMTK's
// parser are "not loaded" and the run goes on, dumped values and file names
// cannot forge lines, and a failed merge or import leaves its output alone.
#include "TestSupport.h"

#include "SrPresets.h"
#include "SrWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace {

using testsupport::contains;

// Keeps the two output streams apart, since these tests check the dump on standard output and the
// reasons on standard error separately.
struct CliOutcome {
    int status = -1; // -1 when the process died of a signal
    std::string out;
    std::string err;
};

// Standard error goes to a file in the scratch folder, which is overwritten by the next run and
// read back once the command has ended. Tests that dump a folder therefore use a subfolder, so
// that this file is not among the inputs.
CliOutcome runCli(const testsupport::ScratchDir& dir, const std::string& arguments) {
    const std::string errFile = (dir / "stderr.txt").string();
    // The braces group the command with its redirection, and the shell needs the semicolon before
    // the closing brace.
    const testsupport::CommandRun run =
        testsupport::runCommand("{ " + std::string(VELORA_CLI) + " " + arguments + " 2>" + errFile + "; }");
    return {run.status, run.out, testsupport::readFile(errFile)};
}

// Low byte first: 0x0040 is written as 40 00. The result does not depend on the byte order of the
// machine.
void appendLe16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// Low half first, each half low byte first: 0x00010002 becomes 02 00 01 00.
void appendLe32(std::string& out, std::uint32_t v) {
    appendLe16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    appendLe16(out, static_cast<std::uint16_t>(v >> 16));
}

// A dose SR file whose data set nests Content Sequences `levels` deep, all of
// undefined length (explicit VR little endian), as the probe that crashed dump made it.
std::string deeplyNestedFile(int levels) {
    // A DICOM file begins with a 128-byte preamble and the four letters DICM; without them the
    // file would not be recognised in this form.
    std::string file(128, '\0');
    file += "DICM";
    const std::string syntax = "1.2.840.10008.1.2.1"; // odd: padded with a NUL
    // A tag is written as group, then element. This one, (0002,0010), names the transfer syntax
    // and tells the reader how the data set after it is encoded.
    appendLe16(file, 0x0002);
    appendLe16(file, 0x0010);
    file += "UI";
    // The UID has 19 characters. DICOM values have even length, so the stated length is 20 and
    // counts the NUL added on the next line.
    appendLe16(file, static_cast<std::uint16_t>(syntax.size() + 1));
    file += syntax + '\0';
    // Each turn opens one sequence and one item and closes neither, so the next turn lands inside
    // them. A level costs 20 bytes here and 16 in the closing loop: 7000 levels make a file of
    // only about 252 KB.
    for (int i = 0; i < levels; ++i) {
        appendLe16(file, 0x0040);
        appendLe16(file, 0xA730);
        file += "SQ";
        // In explicit VR, SQ is followed by two reserved bytes and then a 32-bit length. Leaving
        // them out would shift everything after them.
        appendLe16(file, 0);
        appendLe32(file, 0xFFFFFFFFu);
        // The item tag (FFFE,E000) carries no VR, so its length follows at once.
        appendLe16(file, 0xFFFE);
        appendLe16(file, 0xE000);
        appendLe32(file, 0xFFFFFFFFu);
    }
    for (int i = 0; i < levels; ++i) {
        // The item lies inside its sequence, so its delimiter E00D must come before the sequence
        // delimiter E0DD. Both carry a length of zero.
        for (const std::uint16_t delimiter : {0xE00D, 0xE0DD}) {
            appendLe16(file, 0xFFFE);
            appendLe16(file, delimiter);
            appendLe32(file, 0);
        }
    }
    return file;
}

TEST(CliHostileInputTest, DumpRefusesFilesThatWouldCrashOrStallTheParser) {
    testsupport::ScratchDir dir;
    const std::string raw = (dir / "raw-7000.dcm").string();
    const std::string generated = (dir / "srgen-1000.dcm").string();
    const std::string charset = (dir / "charset-2000.dcm").string();
    const std::string good = (dir / "good.dcm").string();
    // This file is built byte by byte, while the next one comes from the SR writer. The nesting
    // check must catch both forms.
    testsupport::writeFile(raw, deeplyNestedFile(7000));
    std::string error;
    ASSERT_TRUE(writeDoseSr(generated, {}, makeDeeplyNestedReport(1000), &error)) << error;
    SrHeader header;
    header.specificCharacterSet = "ISO_IR 100";
    // The loop starts at 1 because the first value is already set: 1 + 1999 gives the 2000 values
    // that the message names. A backslash separates values in DICOM.
    for (int i = 1; i < 2000; ++i)
        header.specificCharacterSet += "\\ISO 2022 IR 100";
    ASSERT_TRUE(writeDoseSr(charset, header, makeCtReport({}), &error)) << error;
    ASSERT_TRUE(writeDoseSr(good, {}, makeCtReport({}), &error)) << error;

    const auto start = std::chrono::steady_clock::now();
    // The good file is last, so its dump proves that three refusals in a row did not end the run.
    const CliOutcome run = runCli(dir, "dump " + raw + " " + generated + " " + charset + " " + good);
    // A bound for a hang only: the quadratic read took many seconds per file.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // One unreadable file is enough for status 1, even though the good file was dumped. A process
    // killed by a signal would give -1 here.
    EXPECT_EQ(run.status, 1) << run.err;
    for (const std::string& refused : {raw, generated, charset})
        EXPECT_TRUE(contains(run.out, "# " + refused + ": not loaded\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "# " + good + "\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "\nPatientID\t")) << run.out;
    // Standard output says only "not loaded"; the reason, with the limit of 64 levels, goes to
    // standard error together with the file name.
    EXPECT_TRUE(contains(run.err, raw + ": Load SR file error! refused: sequences nested more than 64 deep"))
        << run.err;
    EXPECT_TRUE(
        contains(run.err, generated + ": Load SR file error! refused: sequences nested more than 64 deep"))
        << run.err;
    EXPECT_TRUE(
        contains(run.err, charset + ": Load SR file error! refused: Specific Character Set holds 2000"))
        << run.err;
}

TEST(CliHostileInputTest, DumpEscapesLineBreaksTabsAndBackslashes) {
    testsupport::ScratchDir dir;
    // A subfolder holds the input alone, since the scratch folder itself receives stderr.txt
    // during the run.
    std::filesystem::create_directories(dir / "in");
    // Printed raw, this name would end the header line early and start a second line that looks
    // like the header of another file.
    const std::string name = "forged\n# other.dcm\tx";
    SrHeader header;
    // The description tries to forge a StudyDate line, and also carries a carriage return, a
    // backslash, a terminal escape sequence and a bell.
    header.studyDescription = "Head\nStudyDate\t19000101\r\\\x1B[2J\x07";
    std::string error;
    ASSERT_TRUE(writeDoseSr((dir / "in" / name).string(), header, makeCtReport({}), &error)) << error;

    // The folder is passed in place of the file, which keeps the odd file name out of the shell
    // command.
    const CliOutcome run = runCli(dir, "dump --type ct " + (dir / "in").string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string shownName = (dir / "in").string() + "/forged\\n# other.dcm\\tx";
    EXPECT_EQ(run.out.rfind("# " + shownName + "\n", 0), 0u) << run.out;
    // Line break, tab and carriage return become \n, \t and \r, a backslash is doubled, and other
    // control characters become \x with two hexadecimal digits. Doubling the backslash keeps a
    // literal "\n" in a value distinct from an escaped line break.
    EXPECT_TRUE(contains(run.out, "\nStudyDescription\tHead\\nStudyDate\\t19000101\\r\\\\\\x1B[2J\\x07||\n"))
        << run.out;
    // Every line is the file's header or a label and its column: nothing forged.
    EXPECT_FALSE(contains(run.out, "\n# other.dcm"));
    // The date text may appear only inside the description, never at the start of a line.
    EXPECT_FALSE(contains(run.out, "\nStudyDate\t19000101"));
    EXPECT_FALSE(contains(run.out, "\r"));
    EXPECT_FALSE(contains(run.out + run.err, "\x1B"));
    EXPECT_FALSE(contains(run.out + run.err, "\x07"));
}

// Texts of code-extended character sets are shown as their characters:
// JIS X 0201 katakana, JIS X 0208 through its escape sequences.
TEST(CliHostileInputTest, DumpShowsJapaneseTextsAsTheirCharacters) {
    testsupport::ScratchDir dir;
    // The expected texts are UTF-8. In the first row the single byte B1 is U+FF71, three bytes in
    // UTF-8. In the second, one escape sequence switches to the two-byte set and another switches
    // back, and the last byte pair contains 5C, the backslash, which must neither split the value
    // nor be escaped.
    const struct {
        const char* characterSet;
        std::string text;
        std::string shown;
    } cases[] = {
        {"ISO_IR 13", "\xB1\xB2\xB3", "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3"},
        {"ISO 2022 IR 6\\ISO 2022 IR 87", "\x1B$BF|K\\\x1B(B", "\xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characterSet);
        SrHeader header;
        header.specificCharacterSet = c.characterSet;
        header.studyDescription = c.text;
        // The same file is overwritten in each turn, so the written report always matches the
        // current case.
        const std::string file = (dir / "jp.dcm").string();
        std::string error;
        ASSERT_TRUE(writeDoseSr(file, header, makeCtReport({}), &error)) << error;
        const CliOutcome run = runCli(dir, "dump --type ct " + file);
        ASSERT_EQ(run.status, 0) << run.err;
        // The closing "||" makes sure the value ends here, without leftovers of the escape
        // sequences.
        EXPECT_TRUE(contains(run.out, "\nStudyDescription\t" + c.shown + "||\n")) << run.out;
    }
}

// The smallest dose-report file with one session, one report and one CT event. The patient ID goes
// in without XML escaping, so callers must not pass quotes, ampersands or angle brackets. The
// event UID is the same in each file made here.
std::string reportFile(const std::string& patientId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root><Query_Criteria Query_Dicom_Node=\"A\" "
           "Procedure_reported=\"Computed Tomography X-ray\"><DoseInfo PatientID=\"" +
           patientId +
           "\" Procedure_reported=\"Computed Tomography X-ray\"><CT_Acquisition "
           "Irradiation_Event_UID=\"1.2.3\"/></DoseInfo></Query_Criteria></root>";
}

// A named pipe would block its reader forever: every command skips it and
// names it; a control character in a file name reaches no terminal.
TEST(CliHostileInputTest, WhatIsNotARegularFileIsSkippedAndNamed) {
    testsupport::ScratchDir dir;
    const std::string fifo = (dir / "pipe.xml").string();
    // Nothing ever opens the pipe for writing, so a command that opened it for reading would hang
    // and so would this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string report = (dir / "one.xml").string();
    testsupport::writeFile(report, reportFile("P1"));
    // With a regular file beside the pipe the commands succeed. When skipping leaves no input at
    // all, the import ends with 2, the same status as a usage error.
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"dump " + fifo + " " + report, 0},
        {"merge -o " + (dir / "merged.xml").string() + " " + fifo + " " + report, 0},
        {"export --format csv -o " + (dir / "out.csv").string() + " " + fifo + " " + report, 0},
        // The pipe was its only input.
        {"import -o " + (dir / "imported.xml").string() + " " + fifo, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliOutcome run = runCli(dir, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(contains(run.err, fifo + ": skipped: not a regular file\n")) << run.err;
    }
    // The name contains a bell and belongs to no file. Single quotes carry it through the shell
    // unchanged.
    const CliOutcome missing = runCli(dir, "dump '" + (dir / "bell\a").string() + "'");
    EXPECT_FALSE(contains(missing.err, "\a")) << missing.err;
    // The bell is shown as \x07, so the message still names the file.
    EXPECT_TRUE(contains(missing.err, (dir / "bell\\x07").string())) << missing.err;
}

TEST(CliHostileInputTest, AFailedMergeOrImportLeavesTheOutputAsItWas) {
    testsupport::ScratchDir dir;
    const std::string good = reportFile("P1");
    // A dose-report file, so that each command gets as far as its own failure.
    const std::string earlier = reportFile("EARLIER");
    // Cutting the text in half leaves its elements unclosed, so it is no longer well-formed XML.
    testsupport::writeFile(dir / "truncated.xml", good.substr(0, good.size() / 2));
    // One character above 1 MiB: 1048577, the first length beyond the limit.
    testsupport::writeFile(dir / "huge.xml", reportFile(std::string(1024 * 1024 + 1, 'h')));
    testsupport::writeFile(dir / "junk.dcm", "not dicom at all");
    testsupport::writeFile(dir / "good.xml", good);
    // OUT stands for the output path, which the loop fills in. The second row puts a good file
    // before the bad one, to show that a partly successful merge writes nothing either.
    const struct {
        const char* what;
        std::string arguments;
    } cases[] = {
        {"merge of a truncated file", "merge -o OUT " + (dir / "truncated.xml").string()},
        {"merge of a good and a truncated file",
         "merge -o OUT " + (dir / "good.xml").string() + " " + (dir / "truncated.xml").string()},
        {"merge of a value over 1 MB", "merge -o OUT " + (dir / "huge.xml").string()},
        {"merge of a missing file", "merge -o OUT " + (dir / "missing.xml").string()},
        {"import of no dose report", "import -o OUT " + (dir / "junk.dcm").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = (dir / "out.xml").string();
        // Written anew for each case, so damage done by one command cannot carry over into the
        // next.
        testsupport::writeFile(out, earlier);
        std::string arguments = c.arguments;
        // The first OUT in the text is the one after -o, since the input paths come later. The 3
        // is the length of that word.
        arguments.replace(arguments.find("OUT"), 3, out);
        const CliOutcome run = runCli(dir, arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        // Byte equality also rules out a file that was emptied or rewritten with the same reports
        // in another layout.
        EXPECT_EQ(testsupport::readFile(out), earlier);
        EXPECT_TRUE(contains(run.err, "not written")) << run.err;
    }
}

TEST(CliHostileInputTest, MergeKeepsLongValuesAndAnEmptyResultIsAFailure) {
    testsupport::ScratchDir dir;
    // 2048 characters are far below the limit of 1 MiB per value, so the ID must come through the
    // merge and the dump uncut.
    const std::string longId(2048, 'L');
    testsupport::writeFile(dir / "long.xml", reportFile(longId));
    const std::string out = (dir / "out.xml").string();
    CliOutcome run = runCli(dir, "merge -o " + out + " " + (dir / "long.xml").string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(testsupport::readFile(out), "PatientID=\"" + longId + "\""))
        << testsupport::readFile(out);
    run = runCli(dir, "dump " + out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "\nPatientID\t" + longId + "||\n"));

    // A file without sessions merges into nothing: a failure that leaves the output alone.
    testsupport::writeFile(dir / "empty.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><root></root>");
    // Read before the second merge, since that run is given the same output path.
    const std::string before = testsupport::readFile(out);
    run = runCli(dir, "merge -o " + out + " " + (dir / "empty.xml").string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "no dose report in the files")) << run.err;
    EXPECT_EQ(testsupport::readFile(out), before);
}

} // namespace
