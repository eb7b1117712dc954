// Fills a report from a DICOM data set or file: the Dataset attributes and character set, then
// for the variants the content walk, the device's identity from the header when the content
// has none, and the decoding of UTF-8 texts declared as ISO 8859-1. The report receives values
// only; the toolkit stays here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class DcmItem;
class DoseReport;

// source names the data set in log lines (a file path; empty for a received data set); reason
// receives why it failed. False for no data set.
bool ReadDoseReportDataset(DcmItem* dataset, DoseReport& report, std::string_view source = {},
                           std::string* reason = nullptr);
// Loads a DICOM file, checked before the toolkit parses it, and reads its data set.
// [out] sopInstanceUid: when given, the data set's (0008,0018), empty when absent (the
//       registry keys its reports by it; the report's values do not hold it).
bool LoadDoseReportFile(const std::string& path, DoseReport& report, std::string* reason = nullptr,
                        std::string* sopInstanceUid = nullptr);
// Reads a report straight from the bytes of a DICOM file in memory, as LoadDoseReportFile does
// for most files. taken: false when the bytes are left to the toolkit, the report untouched.
bool ReadDoseReportBytes(const unsigned char* data, std::size_t size, DoseReport& report,
                         std::string_view source, std::string* reason, bool& taken);
