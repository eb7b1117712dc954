// The report type a file holds, found from its content so that a command
// needs no --type for a file of another type than the configured one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DoseReport;
class ProgressLine;
enum class SrType : int32_t;

// A dose-report XML file (looksLikeXml) names its type in its first report;
// a file naming none holds CT reports. A dose SR file is loaded once and
// its "Procedure reported" value gives the type. None with the reason when
// the file does not load or names no known type. The current type is left
// as it was. report, when given, receives the CT report a dose SR file was
// loaded into, sopInstanceUid its document's SOP Instance UID.
SrType probeReportTypeOf(const std::string& path, std::string& reason,
                         std::unique_ptr<DoseReport>* report = nullptr,
                         std::string* sopInstanceUid = nullptr);

// "Computed Tomography X-ray" and so on; "no type" for None.
std::string reportTypeName(SrType type);

// The files of one report type: type, when None, becomes that of the first
// file that loads; every file that does not load (invalid) or holds another
// type (skipped) is named on standard error with its reason and counted.
// srFilesOnly: dose-report XML files count as invalid. progress, when given,
// moves with the files and is cleared before each message. reports, when
// given, receives per kept file the CT report its probe loaded (null for a
// dose-report file), its loading already logged: a CT import need not read
// the file again; sopInstanceUids, when given with reports, each one's SOP
// Instance UID (empty for a dose-report file).
std::vector<std::string> filesOfOneType(const std::vector<std::string>& files, SrType& type, int& skipped,
                                        int& invalid, bool srFilesOnly = false,
                                        ProgressLine* progress = nullptr,
                                        std::vector<std::unique_ptr<DoseReport>>* reports = nullptr,
                                        std::vector<std::string>* sopInstanceUids = nullptr);
