// The help file that the build puts beside the window program is a complete PDF of several pages,
// and velora-helpgen leaves no PDF behind when it cannot do its work.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Page objects are "/Type /Page"; the page tree, "/Type /Pages", is not one.
int countPages(const std::string& pdf) {
    const std::string key = "/Type /Page";
    int pages = 0;
    for (std::size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + key.size())) {
        const std::size_t after = at + key.size();
        if (after >= pdf.size() || pdf[after] != 's')
            ++pages;
    }
    return pages;
}

bool endsWithEof(const std::string& pdf) {
    const std::size_t at = pdf.rfind("%%EOF");
    return at != std::string::npos && pdf.find_first_not_of(" \r\n", at + 5) == std::string::npos;
}

std::string helpgen(const std::filesystem::path& markdown, const std::filesystem::path& pdf) {
    return std::string("'") + VELORA_HELPGEN + "' '" + markdown.string() + "' '" + pdf.string() +
           "' 2>/dev/null";
}

} // namespace

TEST(HelpPdf, TheBuiltHelpFileIsACompletePdfOfSeveralPages) {
    const std::string pdf = testsupport::readFile(VELORA_HELP_PDF);
    ASSERT_GT(pdf.size(), 50u * 1024u);
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    EXPECT_TRUE(endsWithEof(pdf));
    EXPECT_GE(countPages(pdf), 10);
}

TEST(HelpPdf, ALongerGuideIsLaidOutOnMorePages) {
    testsupport::ScratchDir scratch;
    testsupport::writeFile(scratch / "short.md", "# Guide\n\nOne paragraph.\n");
    std::string longGuide = "# Guide\n\n";
    for (int i = 0; i < 300; ++i)
        longGuide += "Paragraph " + std::to_string(i) + " of a guide that needs more than one page.\n\n";
    testsupport::writeFile(scratch / "long.md", longGuide);

    ASSERT_EQ(testsupport::runCommand(helpgen(scratch / "short.md", scratch / "short.pdf")).status, 0);
    ASSERT_EQ(testsupport::runCommand(helpgen(scratch / "long.md", scratch / "long.pdf")).status, 0);
    const std::string shortPdf = testsupport::readFile(scratch / "short.pdf");
    const std::string longPdf = testsupport::readFile(scratch / "long.pdf");
    EXPECT_EQ(countPages(shortPdf), 1);
    EXPECT_GT(countPages(longPdf), 3);
    EXPECT_TRUE(endsWithEof(longPdf));
}

TEST(HelpPdf, AGuideThatCannotBeReadLeavesNoPdf) {
    testsupport::ScratchDir scratch;
    const testsupport::CommandRun run =
        testsupport::runCommand(helpgen(scratch / "missing.md", scratch / "out.pdf"));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(scratch / "out.pdf"));
}

TEST(HelpPdf, AFolderInPlaceOfThePdfFailsAndIsLeftAlone) {
    testsupport::ScratchDir scratch;
    testsupport::writeFile(scratch / "guide.md", "# Guide\n\nText.\n");
    // A folder where the PDF should go cannot be replaced by a file.
    std::filesystem::create_directory(scratch / "taken.pdf");
    const testsupport::CommandRun run =
        testsupport::runCommand(helpgen(scratch / "guide.md", scratch / "taken.pdf"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(scratch / "taken.pdf"));
}
