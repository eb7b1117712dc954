/*
 * Turns the bytes of a DICOM text value into UTF-8 that an XML 1.0 document can hold. The
 * constructor reads the Specific Character Set once and settles on one of two ways: plain, where a
 * single iconv encoding covers the whole text, or extended, where the text is walked byte by byte
 * with the current G0 and G1 sets and escape sequences may switch them. Decode takes the chosen
 * way and appends to the output. What cannot be represented becomes U+FFFD, and the object's two
 * counters add up control characters and other replacements over all its calls.
 */
#include "dose/DicomTextDecoder.h"

#include "dose/AsciiText.h"
#include "dose/CharacterSet.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD"; // U+FFFD

struct LatinSet {
    const char* term;  // the number of the defined term "ISO_IR n" / "ISO 2022 IR n"
    char finalByte;    // of the escape sequence ESC - F that designates it to G1
    const char* iconv; // its encoding
};

constexpr LatinSet kLatinSets[] = {
    {"100", 'A', "ISO-8859-1"}, {"101", 'B', "ISO-8859-2"},  {"109", 'C', "ISO-8859-3"},
    {"110", 'D', "ISO-8859-4"}, {"144", 'L', "ISO-8859-5"},  {"127", 'G', "ISO-8859-6"},
    {"126", 'F', "ISO-8859-7"}, {"138", 'H', "ISO-8859-8"},  {"148", 'M', "ISO-8859-9"},
    {"166", 'T', "TIS-620"},    {"203", 'b', "ISO-8859-15"},
};

// Splits at backslashes and keeps empty values, so there is at least one value and the constructor
// may call front(). "\ISO 2022 IR 87" gives an empty value and "ISO 2022 IR 87".
std::vector<std::string_view> valuesOf(std::string_view characterSet) {
    std::vector<std::string_view> values;
    for (;;) {
        const std::size_t cut = characterSet.find('\\');
        values.push_back(trim(characterSet.substr(0, cut)));
        if (cut == std::string_view::npos)
            break;
        characterSet.remove_prefix(cut + 1);
    }
    return values;
}

// The number of a defined term "ISO 2022 IR n" or "ISO_IR n"; empty for others.
std::string_view termNumber(std::string_view value, bool* extended = nullptr) {
    for (std::string_view prefix : {"ISO 2022 IR ", "ISO_IR "})
        if (value.size() > prefix.size() && value.substr(0, prefix.size()) == prefix) {
            // The character at index 3 tells the prefixes apart: a blank in "ISO 2022 IR ", an
            // underscore in "ISO_IR ".
            if (extended)
                *extended = prefix[3] == ' ';
            return value.substr(prefix.size());
        }
    return {};
}

// Writes three bytes at most, so the code must be below 0x10000. 0xFF71 becomes EF BD B1.
void appendCodePoint(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows.
bool isControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

} // namespace

// Copies in runs: plain is the start of the stretch not yet written, and a character that can stay
// only moves i on. For "a", 0x01, "b" the run "a" is written, then the replacement, then "b" after
// the loop. The return value counts control characters only; invalid bytes and the noncharacters
// U+FFFE and U+FFFF go to the optional counter.
int AppendXmlSafeUtf8(std::string_view utf8, std::string& out, int* invalid) {
    int controls = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    std::size_t plain = 0;
    for (std::size_t i = 0; i < size;) {
        uint32_t code = 0;
        const int length = Utf8Sequence(p + i, size - i, code);
        const bool control = length == 1 && isControl(p[i]);
        if (length > 0 && !control && code != 0xFFFE && code != 0xFFFF) {
            i += static_cast<std::size_t>(length);
            continue;
        }
        out.append(utf8.substr(plain, i - plain));
        out += kReplacement;
        if (control)
            ++controls;
        else if (invalid)
            ++*invalid;
        // An invalid byte is skipped alone, so the cut-off sequence E2 82 gives two replacements,
        // while U+FFFE is skipped as a whole and gives one.
        i += length > 0 ? static_cast<std::size_t>(length) : 1;
        plain = i;
    }
    out.append(utf8.substr(plain));
    return controls;
}

// One value of the "ISO 2022" form is enough to allow escape sequences for the whole text. Without
// any, only the first value counts.
DicomTextDecoder::DicomTextDecoder(std::string_view characterSet, std::string fallbackEncoding) {
    const std::vector<std::string_view> values = valuesOf(characterSet);
    for (std::string_view value : values) {
        bool extended = false;
        termNumber(value, &extended);
        m_escapes = m_escapes || extended;
    }
    const std::string_view first = values.front();
    // ISO_IR 13 takes the extended way without escape sequences, because its single-byte katakana
    // are mapped there directly. The plain way would look it up in the encoding table and read the
    // bytes as euc-jp.
    m_extended = m_escapes || first == "ISO_IR 13";
    if (!m_extended) {
        const char* declared = DeclaredEncodingOf(first);
        // These two terms are themselves names that iconv takes; a first value unknown to the
        // table, an empty one included, uses the fallback.
        if (first == "GB18030" || first == "GBK")
            m_plainEncoding = std::string(first);
        else
            m_plainEncoding = declared ? std::string(declared) : std::move(fallbackEncoding);
        if (m_plainEncoding.empty())
            m_plainEncoding = "UTF-8";
        return;
    }
    // G1 of the first value; a later value's set stands in for a text that
    // uses it without its escape sequence.
    for (std::string_view value : values) {
        // The search ends at the first value that yields a G1 set. In "ISO 2022 IR 6\ISO 2022 IR
        // 87" the number 6 matches nothing, so 87 decides.
        const std::string_view number = termNumber(value);
        if (number == "13")
            m_initial.g1 = G1::Katakana;
        else if (number == "87" || number == "159")
            m_initial.g1 = G1::EucJp; // how dose-report files hold Japanese texts
        else if (number == "149")
            m_initial.g1 = G1::Korean;
        else if (number == "58")
            m_initial.g1 = G1::Chinese;
        for (const LatinSet& set : kLatinSets)
            if (number == set.term) {
                m_initial.g1 = G1::Latin;
                m_initial.latin = set.iconv;
            }
        if (m_initial.g1 != G1::None)
            break;
    }
}

// An extended text may mix several sets, so no single encoding name can describe it.
bool DicomTextDecoder::HeldAs(std::string_view encoding) const {
    return !m_extended && equalsIgnoringAsciiCase(m_plainEncoding, encoding);
}

void DicomTextDecoder::Decode(std::string_view text, std::string& out) {
    if (m_extended)
        DecodeExtended(text, out);
    else
        DecodePlain(text, out);
}

void DicomTextDecoder::AppendReplacement(std::string& out, bool control) {
    out += kReplacement;
    if (control)
        ++m_replacedControls;
    else
        ++m_replacedBytes;
}

void DicomTextDecoder::DecodePlain(std::string_view text, std::string& out) {
    if (IsUtf8Encoding(m_plainEncoding)) {
        // Scanners that label Latin-1 texts as UTF-8: such a value is read as Latin-1.
        std::string latin;
        // A lone E9 is not valid UTF-8 and is read as Latin-1, which gives C3 A9. The view then
        // points into latin, which is therefore declared outside the condition and lives until the
        // text has been appended.
        if (!IsValidUtf8(text) && ConvertText(text, "ISO-8859-1", "UTF-8", latin))
            text = latin;
        m_replacedControls += AppendXmlSafeUtf8(text, out, &m_replacedBytes);
        return;
    }
    std::string converted;
    // The whole value is tried first; only a value with a bad spot in it, or an encoding iconv
    // does not know, reaches the slower loop below.
    if (ConvertText(text, m_plainEncoding.c_str(), "UTF-8", converted)) {
        m_replacedControls += AppendXmlSafeUtf8(converted, out, &m_replacedBytes);
        return;
    }
    // Character by character: the shortest sequence that converts, else one
    // byte replaced.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        // In GB2312 the first byte of a pair fails alone and converts with n = 2. Failed tries
        // leave converted untouched, so after the loop it holds the sequence that succeeded. With
        // an unknown encoding the ASCII bytes still come through and each other byte is replaced.
        for (std::size_t n = 1; n <= 4 && i + n <= text.size() && length == 0; ++n)
            if (ConvertText(text.substr(i, n), m_plainEncoding.c_str(), "UTF-8", converted))
                length = n;
        if (length == 0) {
            AppendReplacement(out, isControl(static_cast<unsigned char>(text[i])));
            ++i;
            continue;
        }
        m_replacedControls += AppendXmlSafeUtf8(converted, out, &m_replacedBytes);
        i += length;
    }
}

// Reads the escape sequence whose ESC byte is at i, switches G0 or G1 in state and returns the
// length with the ESC included, so "$)C" gives 4. For an unknown or cut-off sequence it returns 0
// and leaves state as it was.
std::size_t DicomTextDecoder::Designation(std::string_view text, std::size_t i, State& state) const {
    const std::string_view rest = text.substr(i + 1);
    auto starts = [&](std::string_view sequence) { return rest.substr(0, sequence.size()) == sequence; };
    if (starts("(B") || starts("(J")) { // ASCII, JIS X 0201 Romaji (read as ASCII)
        state.g0 = G0::Ascii;
        return 3;
    }
    if (starts("$B") || starts("$@")) {
        state.g0 = G0::Jis0208;
        return 3;
    }
    if (starts("$(D")) {
        state.g0 = G0::Jis0212;
        return 4;
    }
    if (starts(")I")) {
        state.g1 = G1::Katakana;
        return 3;
    }
    if (starts("$)C")) {
        state.g1 = G1::Korean;
        return 4;
    }
    if (starts("$)A")) {
        state.g1 = G1::Chinese;
        return 4;
    }
    // ESC - F, for example, finds the final byte 'F' in the table and makes ISO-8859-7 the G1 set.
    if (rest.size() >= 2 && rest[0] == '-')
        for (const LatinSet& set : kLatinSets)
            if (rest[1] == set.finalByte) {
                state.g1 = G1::Latin;
                state.latin = set.iconv;
                return 3;
            }
    return 0;
}

// Takes the bytes of one character; a failure counts as one replacement, however many bytes were
// given.
void DicomTextDecoder::AppendConverted(std::string_view bytes, const char* encoding, std::string& out) {
    std::string converted;
    if (ConvertText(bytes, encoding, "UTF-8", converted) && IsValidUtf8(converted))
        m_replacedControls += AppendXmlSafeUtf8(converted, out, &m_replacedBytes);
    else
        AppendReplacement(out, false);
}

// Starts from the initial sets on every call, so no designation carries over from one value to the
// next. Each byte goes one of four ways: ESC, other control characters, the lower half read
// through G0 and the upper half read through G1.
void DicomTextDecoder::DecodeExtended(std::string_view text, std::string& out) {
    State state = m_initial;
    // Reading past the end gives 0, which lies outside every range tested below, so a lead byte at
    // the end of the text is refused without a length check of its own.
    auto byteAt = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    auto inRange = [](unsigned char c, unsigned char low, unsigned char high) {
        return c >= low && c <= high;
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byteAt(i);
        if (c == 0x1B) {
            const std::size_t length = m_escapes ? Designation(text, i, state) : 0;
            // Only the ESC is replaced and skipped; the rest of an unknown sequence is then read
            // as ordinary text.
            if (length == 0)
                AppendReplacement(out, true);
            i += length ? length : 1;
            continue;
        }
        if (c < 0x20) {
            // The initial sets are in force again at every line end and
            // before any other control character.
            state = m_initial;
            if (isControl(c))
                AppendReplacement(out, true);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            // Space and DEL lie outside the two-byte codes and pass through even while a Japanese
            // set is in G0.
            if (state.g0 == G0::Ascii || c == 0x20 || c == 0x7F) {
                out += static_cast<char>(c);
                ++i;
                continue;
            }
            const unsigned char d = byteAt(i + 1);
            if (inRange(c, 0x21, 0x7E) && inRange(d, 0x21, 0x7E)) {
                // EUC-JP holds the same codes with the high bit set, so 30 21 becomes B0 A1; a JIS
                // X 0212 pair also needs the prefix byte 8F.
                std::string euc;
                if (state.g0 == G0::Jis0212)
                    euc += '\x8F';
                euc += static_cast<char>(c | 0x80);
                euc += static_cast<char>(d | 0x80);
                AppendConverted(euc, "EUC-JP", out);
                i += 2;
            } else {
                AppendReplacement(out, false);
                // Only the first byte is given up, so a line end in second place is still handled
                // as one and resets the sets.
                ++i;
            }
            continue;
        }
        std::size_t length = 1;
        switch (state.g1) {
        case G1::None:
            AppendReplacement(out, false);
            break;
        case G1::Latin:
            AppendConverted(text.substr(i, 1), state.latin, out);
            break;
        case G1::Katakana:
            // The 63 half-width katakana follow each other in the same order in Unicode: B1 gives
            // 0xFF61 + 0x10 = 0xFF71.
            if (inRange(c, 0xA1, 0xDF))
                appendCodePoint(out, 0xFF61 + (c - 0xA1));
            else
                AppendReplacement(out, false);
            break;
        case G1::Korean:
        case G1::Chinese:
            // Both bytes must be in range before two are consumed; otherwise the first is replaced
            // and the second is looked at afresh.
            if (inRange(c, 0xA1, 0xFE) && inRange(byteAt(i + 1), 0xA1, 0xFE)) {
                AppendConverted(text.substr(i, 2), state.g1 == G1::Korean ? "EUC-KR" : "GB2312", out);
                length = 2;
            } else {
                AppendReplacement(out, false);
            }
            break;
        case G1::EucJp: {
            // In EUC-JP the byte 8F leads a three-byte character, while 8E and A1 to FE lead
            // two-byte ones.
            const std::size_t need = c == 0x8F ? 3 : 2;
            bool valid = c == 0x8E || c == 0x8F || inRange(c, 0xA1, 0xFE);
            for (std::size_t k = 1; k < need && valid; ++k)
                valid = byteAt(i + k) >= 0xA1;
            if (valid) {
                AppendConverted(text.substr(i, need), "EUC-JP", out);
                length = need;
            } else {
                AppendReplacement(out, false);
            }
            break;
        }
        }
        // At least 1 in every case, so the loop moves on after a replacement too.
        i += length;
    }
}
