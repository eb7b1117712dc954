// The encoding table of the dose-report file and the text conversion.
#include "dose/CharacterSet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string orNone(const char* text) {
    return text ? text : "(none)";
}

TEST(CharacterSetTest, MapsCharacterSetsExactlyAndEncodingsIgnoringCase) {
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

    const std::pair<const char*, const char*> reverse[] = {
        {"iso-8859-1", "ISO_IR 100"}, {"EUC-JP", "ISO_IR 13"},    {"gb2312", "ISO_IR 58"},
        {"utf-8", "ISO_IR 192"},      {"windows-1252", "(none)"},
    };
    for (const auto& [encoding, characterSet] : reverse)
        EXPECT_EQ(orNone(CharacterSetOfEncoding(encoding)), characterSet) << encoding;
}

TEST(CharacterSetTest, ConvertsBetweenEncodings) {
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

} // namespace
