// The zip writer and reader the workbook is put together with: entries made
// of deflate pieces joined on a byte boundary and copied as they are stored
// from one zip file into another must read back whole, by Python's zipfile
// (which checks every CRC) as well as here, with and without zip64 records.
#include "TestSupport.h"

#include "export/ChunkDeflater.h"
#include "export/ZipReader.h"
#include "export/ZipWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Content {
    std::string name;
    std::string text;
    // Offsets must ascend and the last must equal text.size(), since each piece starts where the
    // one before ended and info.size counts the whole text. {1000, 5000} gives bytes 0 to 999 and
    // 1000 to 4999.
    std::vector<std::size_t> pieces; // deflated in pieces ending at these offsets; none: stored
};

// A sheet-like text that compresses, with a stretch that does not.
std::string sampleText(std::size_t rows) {
    std::string text;
    // A fixed seed makes every run build the same text, so a failure can be repeated.
    unsigned noise = 12345;
    for (std::size_t row = 0; row < rows; ++row) {
        // Numbering starts at 2: the first pass writes row 2 with cell A2.
        text += "<row r=\"" + std::to_string(row + 2) + "\"><c r=\"A" + std::to_string(row + 2) + "\"><v>";
        // Unsigned arithmetic wraps, so overflow is well defined here. With 32 bits the first
        // value is 3554416254; such digits hardly repeat from row to row, while the tags around
        // them do.
        noise = noise * 1103515245u + 12345u;
        text += std::to_string(noise) + "</v></c></row>";
    }
    return text;
}

// Writes the contents; false when the writer failed.
bool writeZip(const fs::path& path, const std::vector<Content>& contents, bool zip64) {
    // O_TRUNC drops what an earlier file of this name held, so no old bytes can follow the new
    // archive.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ZipWriter zip(fd, zip64);
    ChunkDeflater deflater(1);
    bool ok = true;
    for (const Content& content : contents) {
        ZipWriter::EntryInfo info;
        info.name = content.name;
        info.size = content.text.size();
        // Collects the whole entry in memory before anything is written, because begin() takes the
        // CRC and the compressed size up front.
        std::string stored;
        if (content.pieces.empty()) {
            // Method 0 is the zip format's number for stored data. The deflate branch leaves the
            // method at the default of EntryInfo.
            info.method = 0;
            stored = content.text;
            info.crc = ChunkDeflater::crc(content.text);
        } else {
            std::size_t from = 0;
            for (std::size_t i = 0; i < content.pieces.size(); ++i) {
                const std::string_view piece =
                    std::string_view(content.text).substr(from, content.pieces[i] - from);
                std::string deflated;
                // The flag is true for the last piece only. With four pieces it is false for i = 0
                // to 2 and true for i = 3, so the joined pieces form one deflate stream with a
                // single end.
                deflater.deflate(piece, i + 1 == content.pieces.size(), deflated);
                stored += deflated;
                // Joins the CRC of the text so far with that of this piece. It needs the piece's
                // uncompressed length, not deflated.size(), as a zip CRC covers the original
                // bytes.
                info.crc = ChunkDeflater::joinCrc(info.crc, ChunkDeflater::crc(piece), piece.size());
                from = content.pieces[i];
            }
        }
        info.compressedSize = stored.size();
        // Once a step fails, the && chain skips all later calls on the writer, finish() included.
        ok = ok && zip.begin(info) && zip.write(stored) && zip.end();
    }
    ok = ok && zip.finish();
    // close() stands first so that it runs even when ok is already false; an error it reports also
    // counts as a failed write.
    return ::close(fd) == 0 && ok;
}

// Every entry as Python's zipfile reads it, one "name length" line each, after its own CRC check.
std::string pythonListing(const fs::path& path, const fs::path& extractTo) {
    // The shell gets the script in single quotes, so the Python code uses only double quotes
    // inside. testzip() returns the name of the first bad entry or None, and sys.exit() with a
    // text ends with status 1, which the check below catches.
    const auto run = testsupport::runCommand(std::string(VELORA_PYTHON) +
                                             " -c 'import sys, zipfile\n"
                                             "z = zipfile.ZipFile(sys.argv[1])\n"
                                             "bad = z.testzip()\n"
                                             "if bad: sys.exit(\"bad entry \" + bad)\n"
                                             "z.extractall(sys.argv[2])\n"
                                             "for i in z.infolist(): print(i.filename, i.file_size)' '" +
                                             path.string() + "' '" + extractTo.string() + "'");
    // EXPECT rather than ASSERT, because gtest's fatal checks can only be used in functions
    // returning void.
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
}

// Builds one archive per case, checks it with Python and with ZipReader, then copies its entries
// without inflating them and has Python check the copy. The contents cover a stored entry, an
// empty one, one deflated in a single piece and one in four, the last of them only 7 bytes long.
TEST(ZipArchiveTest, PiecesAndCopiedEntriesReadBackWhole) {
    const std::string sheet = sampleText(20000);
    const std::vector<Content> contents = {
        {"[Content_Types].xml", "<Types/>", {}},
        {"xl/worksheets/sheet1.xml", sheet, {1000, sheet.size() / 2, sheet.size() - 7, sheet.size()}},
        {"empty.xml", "", {}},
        {"one piece.xml", sheet.substr(0, 5000), {5000}},
    };
    // Follows the order of contents, so the comparison also checks the order of entries. The empty
    // one gives the line "empty.xml 0".
    std::string expectedListing;
    for (const Content& content : contents)
        expectedListing += content.name + " " + std::to_string(content.text.size()) + "\n";
    const struct {
        const char* what;
        bool zip64;
    } cases[] = {{"plain records", false}, {"zip64 records throughout", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir dir;
        const fs::path made = dir / "made.zip";
        ASSERT_TRUE(writeZip(made, contents, c.zip64));
        EXPECT_EQ(pythonListing(made, dir / "made"), expectedListing);
        EXPECT_EQ(testsupport::readFile(dir / "made" / "xl/worksheets/sheet1.xml"), sheet);

        // Read here, then copied entry by entry as stored into a plain zip file.
        ZipReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(made.string(), &error)) << error;
        // Fatal, since the loop below indexes entries() by the positions of contents.
        ASSERT_EQ(reader.entries().size(), contents.size());
        const fs::path copied = dir / "copied.zip";
        const int fd = ::open(copied.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ZipWriter copy(fd);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const ZipReader::Entry& entry = reader.entries()[i];
            EXPECT_EQ(entry.name, contents[i].name);
            EXPECT_EQ(entry.size, contents[i].text.size());
            std::string text;
            EXPECT_TRUE(reader.read(entry, text, &error)) << error;
            EXPECT_EQ(text, contents[i].text);
            // The braces fill EntryInfo by position, so their order must match its fields. CRC and
            // both sizes carry over unchanged because copy() takes the compressed bytes straight
            // from the reader's descriptor at dataOffset; the reader must therefore stay open
            // until the loop ends.
            EXPECT_TRUE(copy.begin({entry.name, entry.method, entry.time, entry.date, entry.crc,
                                    entry.compressedSize, entry.size}) &&
                        copy.copy(reader.descriptor(), entry.dataOffset, entry.compressedSize) && copy.end());
        }
        // Has to come before the listing: zipfile finds entries through the central directory at
        // the end of the archive.
        EXPECT_TRUE(copy.finish());
        ::close(fd);
        EXPECT_EQ(pythonListing(copied, dir / "copied"), expectedListing);
    }
}

TEST(ZipArchiveTest, WrongSizesAndOtherFilesAreRefused) {
    testsupport::ScratchDir dir;
    const fs::path path = dir / "short.zip";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ZipWriter zip(fd);
    ZipWriter::EntryInfo info;
    info.name = "a";
    info.method = 0;
    // Stored data has equal sizes, so both are 4. The three bytes of "abc" are accepted by
    // write(), and only end() can tell that one is lacking.
    info.size = info.compressedSize = 4;
    EXPECT_TRUE(zip.begin(info));
    EXPECT_TRUE(zip.write("abc"));
    EXPECT_FALSE(zip.end()) << "three bytes of an entry of four";
    ::close(fd);

    testsupport::writeFile(dir / "text.zip", "no zip file, only text\n");
    ZipReader reader;
    std::string error;
    EXPECT_FALSE(reader.open((dir / "text.zip").string(), &error));
    EXPECT_EQ(error, (dir / "text.zip").string() + " is no readable zip file");
    // The same reader is tried again after a failed open, and the exact comparison shows that the
    // new message replaces the old one instead of being added to it.
    EXPECT_FALSE(reader.open((dir / "missing.zip").string(), &error));
    EXPECT_EQ(error, "cannot read " + (dir / "missing.zip").string());
}

} // namespace
