/*
 * Turns a text into UTF-8 by trying the declared encoding, then the bytes as they stand if they
 * are valid UTF-8, then ISO 8859-1, which comes last because it would accept what the others
 * refuse.
 */
#include "export/ReportTexts.h"

#include "dose/CharacterSet.h"
#include "model/DoseReport.h"

ReportTexts::ReportTexts(const DoseReport& report)
    : m_encoding(DeclaredEncodingOf(report.GetCharacterSet())) {}

ReportTexts::ReportTexts(std::string_view characterSet) : m_encoding(DeclaredEncodingOf(characterSet)) {}

std::string ReportTexts::utf8(std::string_view text) const {
    if (text.find_first_not_of(' ') == std::string_view::npos)
        return {};
    std::string out;
    if (m_encoding && ConvertText(text, m_encoding, "UTF-8", out))
        return out;
    if (IsValidUtf8(text))
        return std::string(text);
    if (ConvertText(text, "ISO-8859-1", "UTF-8", out))
        return out;
    return {};
}
