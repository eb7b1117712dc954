/*
 * Builds the XML of worksheet rows by appending to a string the caller owns, so one buffer can
 * take cell after cell. The caller opens a row, appends its cells and closes it. The cell
 * functions take the column's letters ready-made, so columnLetters need not run again for each
 * row.
 */
#include "export/SheetXml.h"

#include <charconv>
#include <cstdio>

namespace {

void appendInteger(std::string& out, std::uint32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void appendReference(std::string& out, std::string_view column, std::uint32_t row) {
    out += "<c r=\"";
    out += column;
    appendInteger(out, row);
    out += '"';
}

// What C's isspace takes for white space: the text keeps it only when marked.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::string SheetXml::columnLetters(unsigned column) {
    std::string name;
    // The letters count in base 26 without a zero, hence the shift by one in each step: column 25
    // gives "Z"; column 26 starts with n = 27, gives "A", goes on with n = 1 and ends as "AA".
    for (unsigned n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

void SheetXml::beginRow(std::string& out, std::uint32_t row) {
    out += "<row r=\"";
    appendInteger(out, row);
    out += "\">";
}

void SheetXml::numberCell(std::string& out, std::string_view column, std::uint32_t row, std::int32_t style,
                          double number) {
    appendReference(out, column, row);
    if (style > 0) {
        out += " s=\"";
        appendInteger(out, static_cast<std::uint32_t>(style));
        out += '"';
    }
    out += "><v>";
    appendNumber(out, number);
    out += "</v></c>";
}

void SheetXml::textCell(std::string& out, std::string_view column, std::uint32_t row, std::string_view text) {
    appendReference(out, column, row);
    const bool preserve = !text.empty() && (isSpace(text.front()) || isSpace(text.back()));
    out += preserve ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>";
    appendText(out, text);
    out += "</t></is></c>";
}

// Sixteen digits hide the rounding noise of a sum: 0.1 + 0.2 gives 0.3. The exponent's letter is
// raised afterwards, 1e+20 to 1E+20.
void SheetXml::appendNumber(std::string& out, double number) {
    char text[40];
    // to_chars with a precision is printf's %g.
    const auto result = std::to_chars(text, text + sizeof text, number, std::chars_format::general, 16);
    for (char* c = text; c != result.ptr; ++c)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    out.append(text, result.ptr);
}

void SheetXml::appendText(std::string& out, std::string_view text) {
    std::size_t plain = 0; // the start of the run copied as it is
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
        if (c > '>' || (c >= ' ' && c != '&' && c != '<' && c != '>') || c == '\t' || c == '\n')
            continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            // A carriage return becomes _x000D_: seven characters and the terminator just fill the
            // buffer.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "_x%04X_", c);
            out += escaped;
        }
    }
    out.append(text, plain, text.size() - plain);
}
