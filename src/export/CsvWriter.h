// One sheet of rows as a CSV file (RFC 4180: comma-separated, fields with a
// comma, quote or line break quoted, CRLF line ends), in UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class ExportTable;

class CsvWriter {
public:
    // The heading line and every row, through a temporary file beside the
    // target; false with the reason when the file could not be written.
    static bool write(const ExportTable& table, const std::string& path, const std::function<void()>& onRow,
                      std::string* error);
    // The field as RFC 4180 writes it; a text a spreadsheet program would
    // take for a formula (starting with =, +, -, @, tab or carriage return,
    // and not a number) gets a leading apostrophe.
    static std::string field(std::string_view text);
};
