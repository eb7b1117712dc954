// Report texts as UTF-8, read the way their DICOM Specific Character Set
// says: ISO 2022 code extensions (escape sequences switching G0 and G1 to
// JIS X 0208/0212/0201, KS X 1001, GB 2312 or a Latin set) followed, ISO_IR
// 13 read as JIS X 0201 (half-width katakana), and what a file could not
// hold (C0 controls other than tab, line feed and carriage return, bytes the
// set does not define) replaced by U+FFFD and counted.
#pragma once

#include <string>
#include <string_view>

class DicomTextDecoder {
public:
    // characterSet: the whole Specific Character Set value (backslash-
    // separated); fallbackEncoding: the iconv name of texts whose set is
    // empty or unknown.
    DicomTextDecoder(std::string_view characterSet, std::string fallbackEncoding);

    // Appends the text as UTF-8; each value starts in the set's initial state.
    void Decode(std::string_view text, std::string& out);
    // True when the texts of the set are plain bytes of the encoding (no code
    // extensions, no JIS X 0201): a text the decoder did not change may then
    // be copied as it is.
    bool HeldAs(std::string_view encoding) const;

    int ReplacedControls() const { return m_replacedControls; }
    int ReplacedBytes() const { return m_replacedBytes; }

private:
    enum class G0 { Ascii, Jis0208, Jis0212 };
    enum class G1 { None, Latin, Katakana, Korean, Chinese, EucJp };
    struct State {
        G0 g0 = G0::Ascii;
        G1 g1 = G1::None;
        const char* latin = nullptr; // iconv name of the Latin G1 set
    };

    void DecodePlain(std::string_view text, std::string& out);
    void DecodeExtended(std::string_view text, std::string& out);
    // Length of the escape sequence at text[i] when it is one we know, and
    // the state it sets; 0 otherwise.
    std::size_t Designation(std::string_view text, std::size_t i, State& state) const;
    void AppendConverted(std::string_view bytes, const char* encoding, std::string& out);
    void AppendReplacement(std::string& out, bool control);

    bool m_extended = false; // ISO 2022 or JIS X 0201
    bool m_escapes = false;  // code extensions allowed
    std::string m_plainEncoding;
    State m_initial;
    int m_replacedControls = 0;
    int m_replacedBytes = 0;
};

// Appends UTF-8 text, C0 controls other than tab, line feed and carriage
// return, invalid sequences and the non-characters U+FFFE/U+FFFF replaced by
// U+FFFD; returns the number of controls replaced (invalid ones in *invalid).
int AppendXmlSafeUtf8(std::string_view utf8, std::string& out, int* invalid = nullptr);
