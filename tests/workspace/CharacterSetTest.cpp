// The encoding table of the dose-report file and the text conversion.
#include "dose/CharacterSet.h"
#include "dose/DicomTextDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the lookups between DICOM character set names and encoding names, the conversion between
// encodings, the UTF-8 check and the decoding of DICOM texts to UTF-8. The tests run tables of
// inputs, with the bytes expected, through these functions. Both lookups return a null pointer for
// a name they do not know, which orNone turns into "(none)" so that a miss can stand in the tables
// as an ordinary string.
std::string orNone(const char* text) {
    return text ? text : "(none)";
}

TEST(CharacterSetTest, MapsCharacterSetsExactlyAndEncodingsIgnoringCase) {
    // The character set is compared as a whole: lower case, a trailing blank or a second value
    // after the backslash makes the lookup miss.
    const std::pair<const char*, const char*> forward[] = {
        {"ISO_IR 100", "ISO-8859-1"},
        {"ISO 2022 IR 87", "euc-jp"},
        {"ISO 2022 IR 58", "GB2312"},
        {"ISO_IR 192", "UTF-8"},
        {"iso_ir 100", "(none)"},
        {"ISO_IR 100 ", "(none)"},
        {"ISO_IR 100\\ISO_IR 126", "(none)"},
        {"", "(none)"},
    };
    for (const auto& [characterSet, encoding] : forward)
        EXPECT_EQ(orNone(DeclaredEncodingOf(characterSet)), encoding) << characterSet;

    // The reverse table is not the mirror of the forward one. ISO 2022 IR 87 leads to euc-jp, yet
    // EUC-JP leads back to ISO_IR 13, and GB2312 leads back to ISO_IR 58 without the 2022.
    const std::pair<const char*, const char*> reverse[] = {
        {"iso-8859-1", "ISO_IR 100"}, {"EUC-JP", "ISO_IR 13"},    {"gb2312", "ISO_IR 58"},
        {"utf-8", "ISO_IR 192"},      {"windows-1252", "(none)"},
    };
    for (const auto& [encoding, characterSet] : reverse)
        EXPECT_EQ(orNone(CharacterSetOfEncoding(encoding)), characterSet) << encoding;
}

TEST(CharacterSetTest, ConvertsBetweenEncodings) {
    // An encoding with an unknown name still converts as long as the text is plain ASCII: "plain"
    // passes, while the single byte E6 fails. A character the target lacks fails the whole text,
    // as the Japanese one does in ISO-8859-1.
    const struct {
        std::string text;
        const char* from;
        const char* to;
        bool converted;
        std::string result;
    } cases[] = {
        {"test\xE6\xF8\xE5", "ISO-8859-1", "UTF-8", true, "test\xC3\xA6\xC3\xB8\xC3\xA5"},
        {"test\xC3\xA6\xC3\xB8\xC3\xA5", "UTF-8", "ISO-8859-1", true, "test\xE6\xF8\xE5"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "UTF-8", "euc-jp", true, "\xC6\xFC\xCB\xDC"},
        {"\xC6\xFC\xCB\xDC", "EUC-JP", "UTF-8", true, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"plain", "no-such-encoding", "UTF-8", true, "plain"},
        {"same \xFF", "ISO-8859-1", "iso-8859-1", true, "same \xFF"},
        {"bad \xC3", "UTF-8", "ISO-8859-1", false, "untouched"},
        {"\xE6\x97\xA5", "UTF-8", "ISO-8859-1", false, "untouched"},
        {"\xE6", "no-such-encoding", "UTF-8", false, "untouched"},
    };
    for (const auto& c : cases) {
        // The preset value shows that a failed conversion leaves the output string as it was.
        std::string out = "untouched";
        EXPECT_EQ(ConvertText(c.text, c.from, c.to, out), c.converted) << c.text;
        EXPECT_EQ(out, c.result) << c.text;
    }
    // The cached converter starts each text afresh.
    std::string out;
    ASSERT_TRUE(ConvertText("\xC6\xFC", "EUC-JP", "UTF-8", out));
    EXPECT_EQ(out, "\xE6\x97\xA5");
}

TEST(CharacterSetTest, RecognisesValidUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"abc", true},
        {"\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},
        {"\xE9t\xE9", false},
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUtf8(text), valid) << testing::PrintToString(text);
}

// DICOM's code extensions and the replacements, text by text.
TEST(CharacterSetTest, DecodesDicomTextsToUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The two counts are of replacements, not of bytes: the three bytes EF BF BF become one U+FFFD
    // and count once. In "a\x01\x7F\x1B" the 01 and the 1B are replaced, which gives two controls,
    // while 7F passes through.
    const struct {
        const char* characterSet;
        std::string text;
        std::string utf8;
        int controls;
        int invalid;
    } cases[] = {
        {"ISO_IR 100", "caf\xE9", "caf\xC3\xA9", 0, 0},
        {"ISO_IR 100", "a\x01\x7F\x1B", "a" + fffd + "\x7F" + fffd, 2, 0},
        {"ISO_IR 192", "\xE6\x97\xA5\xEF\xBF\xBF", "\xE6\x97\xA5" + fffd, 0, 1},
        // JIS X 0208 in G0 ends at the line end: the next ";3" is ASCII again.
        {"\\ISO 2022 IR 87", "\x1B$B;3\n;3", "\xE5\xB1\xB1\n;3", 0, 0},
        {"\\ISO 2022 IR 159", "\x1B$(D0!\x1B(B", "\xE4\xB8\x82", 0, 0},
        {"\\ISO 2022 IR 58", "\x1B$)A\xD6\xD0", "\xE4\xB8\xAD", 0, 0},
        {"ISO 2022 IR 100\\ISO 2022 IR 126", "\xE9\x1B-F\xE1", "\xC3\xA9\xCE\xB1", 0, 0},
        {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xB1\x1B$B;3", "\xEF\xBD\xB1\xE5\xB1\xB1", 0, 0},
        // An escape sequence nobody designated, and a lone byte of a double-byte set.
        {"\\ISO 2022 IR 149", "\x1B$Zx\x1B$)C\xB1", fffd + "$Zx" + fffd, 1, 1},
        // Outside ISO 2022, an escape is a control character.
        {"ISO_IR 13", "\x1B$B\xB1", fffd + "$B\xEF\xBD\xB1", 1, 0},
        {"ISO_IR 109", "x\xA5y", "x" + fffd + "y", 0, 1},
        {"", "\xE9", "\xC3\xA9", 0, 0}, // the fallback encoding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + c.characterSet);
        // A new decoder for each case lets both counters start at zero. The second argument
        // matters in the last case, where no character set is given.
        DicomTextDecoder decoder(c.characterSet, "ISO-8859-1");
        std::string out;
        decoder.Decode(c.text, out);
        EXPECT_EQ(out, c.utf8);
        EXPECT_TRUE(IsValidUtf8(out));
        EXPECT_EQ(decoder.ReplacedControls(), c.controls);
        EXPECT_EQ(decoder.ReplacedBytes(), c.invalid);
    }
    EXPECT_TRUE(DicomTextDecoder("ISO_IR 100", "UTF-8").HeldAs("iso-8859-1"));
    // False although the lookups above pair EUC-JP with these two sets: text in either set is not
    // stored as EUC-JP bytes.
    EXPECT_FALSE(DicomTextDecoder("ISO_IR 13", "UTF-8").HeldAs("euc-jp"));
    EXPECT_FALSE(DicomTextDecoder("ISO 2022 IR 87", "UTF-8").HeldAs("euc-jp"));
}

} // namespace
