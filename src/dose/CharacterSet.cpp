/*
 * Maps DICOM character set terms to iconv encoding names and back, checks UTF-8 and converts
 * texts. Both lookups walk the same table. ConvertText settles equal encodings and ASCII texts
 * without iconv and otherwise uses a descriptor cached per thread, building its result aside so
 * that the caller's string changes only on success.
 */
#include "dose/CharacterSet.h"

#include "dose/AsciiText.h"

#include <cerrno>
#include <iconv.h>

namespace {

struct EncodingEntry {
    const char* characterSet;
    const char* encoding;
};

// Searched in order: the reverse lookup depends on it too.
constexpr EncodingEntry kEncodings[] = {
    {"ISO_IR 100", "ISO-8859-1"},
    {"ISO_IR 101", "ISO-8859-2"},
    {"ISO_IR 109", "ISO-8859-3"},
    {"ISO_IR 110", "ISO-8859-4"},
    {"ISO_IR 144", "ISO-8859-5"},
    {"ISO_IR 127", "ISO-8859-6"},
    {"ISO_IR 126", "ISO-8859-7"},
    {"ISO_IR 138", "ISO-8859-8"},
    {"ISO_IR 148", "ISO-8859-9"},
    {"ISO_IR 13", "euc-jp"},
    {"ISO_IR 14", "euc-jp"},
    {"ISO_IR 58", "GB2312"},
    {"ISO 2022 IR 100", "ISO-8859-1"},
    {"ISO 2022 IR 101", "ISO-8859-2"},
    {"ISO 2022 IR 109", "ISO-8859-3"},
    {"ISO 2022 IR 110", "ISO-8859-4"},
    {"ISO 2022 IR 144", "ISO-8859-5"},
    {"ISO 2022 IR 127", "ISO-8859-6"},
    {"ISO 2022 IR 126", "ISO-8859-7"},
    {"ISO 2022 IR 138", "ISO-8859-8"},
    {"ISO 2022 IR 148", "ISO-8859-9"},
    {"ISO 2022 IR 13", "euc-jp"},
    {"ISO 2022 IR 14", "euc-jp"},
    {"ISO 2022 IR 87", "euc-jp"},
    {"ISO 2022 IR 159", "euc-jp"},
    {"ISO 2022 IR 58", "GB2312"},
    // DICOM's UTF-8, which current scanners write.
    {"ISO_IR 192", "UTF-8"},
};

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Opening a descriptor costs far more than converting one value, and the
// reader converts value after value between the same two encodings.
class IconvCache {
public:
    ~IconvCache() { close(); }
    iconv_t get(const char* from, const char* to) {
        // The names are compared by content, so a hit does not depend on which pointers the caller
        // passes.
        if (m_cd != invalid() && m_from == from && m_to == to) {
            // A conversion that failed part way may have left the descriptor in the middle of a
            // shift sequence.
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
            return m_cd;
        }
        close();
        m_cd = iconv_open(to, from);
        // After a failed open the old names stay stored, but the invalid descriptor keeps them
        // from matching in the next call.
        if (m_cd != invalid()) {
            m_from = from;
            m_to = to;
        }
        return m_cd;
    }

private:
    // iconv_open's documented failure value.
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); } // NOLINT(performance-no-int-to-ptr)
    void close() {
        if (m_cd != invalid())
            iconv_close(m_cd);
        m_cd = invalid();
    }
    iconv_t m_cd = invalid();
    std::string m_from;
    std::string m_to;
};

} // namespace

const char* DeclaredEncodingOf(std::string_view characterSet) {
    for (const EncodingEntry& entry : kEncodings)
        if (characterSet == entry.characterSet)
            return entry.encoding;
    return nullptr;
}

// Several terms share an encoding and the table order decides: "EUC-JP" gives "ISO_IR 13", never
// one of the later terms.
const char* CharacterSetOfEncoding(std::string_view encoding) {
    for (const EncodingEntry& entry : kEncodings)
        if (equalsIgnoringAsciiCase(encoding, entry.encoding))
            return entry.characterSet;
    return nullptr;
}

bool IsUtf8Encoding(std::string_view encoding) {
    return equalsIgnoringAsciiCase(encoding, "UTF-8") || equalsIgnoringAsciiCase(encoding, "UTF8");
}

// The first byte is read before left is looked at, so left must be at least 1. The lead byte gives
// the length and the top bits, each further byte adds six: E2 82 AC goes from 2 over 0x82 to
// 0x20AC and returns 3. When 0 is returned, code may hold a partial value.
int Utf8Sequence(const unsigned char* p, std::size_t left, uint32_t& code) {
    const unsigned char c = p[0];
    int length = 0;
    if (c < 0x80) {
        code = c;
        return 1;
    }
    // C0 and C1 could only start overlong forms of ASCII characters; leaving them out here spares
    // the two-byte case a range test at the end.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (left < static_cast<std::size_t>(length))
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // These values show only once all bits are joined: E0 80 80 would be an overlong zero, and F4
    // 90 80 80 gives 0x110000, just above the last code point.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    uint32_t code = 0;
    while (left > 0) {
        const int length = Utf8Sequence(p, left, code);
        if (length == 0)
            return false;
        p += length;
        left -= static_cast<std::size_t>(length);
    }
    return true;
}

bool ConvertText(std::string_view text, const char* fromEncoding, const char* toEncoding, std::string& out) {
    if (!fromEncoding || !toEncoding)
        return false;
    // This way out checks nothing: invalid UTF-8 passes from UTF-8 to UTF-8, and an ASCII text
    // succeeds even with an encoding name that iconv does not know.
    if (equalsIgnoringAsciiCase(fromEncoding, toEncoding) || isAscii(text)) {
        out.assign(text);
        return true;
    }
    // A descriptor carries conversion state, so threads must not share one at the same time.
    thread_local IconvCache cache;
    iconv_t cd = cache.get(fromEncoding, toEncoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
        return false;

    std::string result(text.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(text.data()); // iconv's prototype; it does not write the input
    std::size_t inLeft = text.size();
    std::size_t done = 0;
    // After the input, one call without input writes a closing shift sequence.
    bool flushed = false;
    // Each round continues at done, because resizing may move the buffer. When the output is full,
    // iconv has already advanced the input and output pointers past what it converted, so doubling
    // the buffer and calling again loses and repeats nothing. Any other error, such as an invalid
    // or cut-off sequence, ends the conversion with out untouched.
    while (!flushed) {
        char* outPtr = result.data() + done;
        std::size_t outLeft = result.size() - done;
        const bool flushing = inLeft == 0;
        const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                        : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        done = static_cast<std::size_t>(outPtr - result.data());
        if (rc != static_cast<std::size_t>(-1))
            flushed = flushing;
        else if (errno == E2BIG)
            result.resize(result.size() * 2);
        else
            return false;
    }
    result.resize(done);
    out = std::move(result);
    return true;
}
