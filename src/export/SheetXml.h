// The cells of a worksheet's rows as SpreadsheetML text, written as
// libxlsxwriter writes them in constant-memory mode (inline texts, numbers
// with 16 significant digits), so that a sheet made here holds exactly what
// the library would have written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class SheetXml {
public:
    // "A", "B", ... "Z", "AA": the letters of a 0-based column.
    static std::string columnLetters(unsigned column);

    // <row r="N">, N 1-based, and its end.
    static void beginRow(std::string& out, std::uint32_t row);
    static void endRow(std::string& out) { out += "</row>"; }
    // A number cell; [in] style: the cell format's index, 0 for none.
    static void numberCell(std::string& out, std::string_view column, std::uint32_t row, std::int32_t style,
                           double number);
    // A text cell without a format.
    static void textCell(std::string& out, std::string_view column, std::uint32_t row, std::string_view text);

    // The number as printf's "%.16G" gives it.
    static void appendNumber(std::string& out, double number);
    // The text with &, < and > escaped, and control characters other than
    // tab and line feed as _xHHHH_, which XML cannot hold as they are.
    static void appendText(std::string& out, std::string_view text);
};
