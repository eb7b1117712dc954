// The report type a file holds, found from its content so that a command
// needs no --type for a file of another type than the configured one.
#pragma once

#include <string>

enum class SrType : int32_t;

// A dose-report XML file (looksLikeXml) names its type in its first report;
// a file naming none holds CT reports. A dose SR file is loaded once and
// its "Procedure reported" value gives the type. None with the reason when
// the file does not load or names no known type. The current type is left
// as it was.
SrType probeReportTypeOf(const std::string& path, std::string& reason);

// "Computed Tomography X-ray" and so on; "no type" for None.
std::string reportTypeName(SrType type);
