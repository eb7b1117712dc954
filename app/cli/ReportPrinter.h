// How velora-cli prints reports and recognises dose-report files.
#pragma once

#include <string>

class DoseReport;

// One line per attribute of the current dictionary: the label, a tab and the
// joined column, in UTF-8 (converted from the report's character set).
void printReport(const DoseReport& report);

// A dose-report XML file rather than a DICOM file: its first character
// (after a byte order mark and blanks) is '<'.
bool looksLikeXml(const std::string& path);
