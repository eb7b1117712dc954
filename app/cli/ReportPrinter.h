// How velora-cli prints reports and recognises dose-report files.
#pragma once

#include <string>
#include <string_view>

class DoseReport;

// One line per attribute of the current dictionary: the label, a tab and the
// joined column, in UTF-8 (converted from the report's character set), both
// through escapedForLine.
void printReport(const DoseReport& report);

// The text with backslash, tab, CR and LF written as \\, \t, \r and \n and
// the other control characters as \xNN, so that a value or file name can
// neither end its line, forge another, nor act on the terminal. Every
// message that quotes a file's content or name goes through it.
std::string escapedForLine(std::string_view text);

// A dose-report XML file rather than a DICOM file: its first character
// (after a byte order mark and blanks) is '<'.
bool looksLikeXml(const std::string& path);
