// Hostile report texts on their way out: a report made of the input's texts
// (separated by NUL bytes) in the character set the first byte picks is
// saved, read back, and exported as CSV and xlsx. A saved file that does not
// read back aborts: nothing may be written that cannot be read.
#include "FuzzSupport.h"

#include "dicom/CSessionWrapper.h"
#include "dicom/SessionManager.h"
#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "dose/SrType.h"
#include "export/SpreadsheetExport.h"
#include "model/CreateDoseReport.h"
#include "model/DoseReport.h"
#include "workspace/DoseReportFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

constexpr const char* kCharacterSets[] = {
    "",
    "ISO_IR 100",
    "ISO_IR 192",
    "ISO_IR 13",
    "ISO_IR 109",
    "ISO_IR 126",
    "ISO_IR 58",
    "ISO 2022 IR 87",
    "\\ISO 2022 IR 87",
    "ISO 2022 IR 13\\ISO 2022 IR 87",
    "\\ISO 2022 IR 149",
    "\\ISO 2022 IR 58",
    "ISO 2022 IR 100\\ISO 2022 IR 126",
    "\\ISO 2022 IR 159",
    "GB18030",
};

constexpr const char* kLabels[] = {
    "PatientID",
    "StudyDescription",
    "Acquisition Protocol",
    "Device Observer Model Name",
    "Irradiation Event UID",
    "Comment",
    "Target Region",
    "KVP",
};

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/velora-fuzz-export-XXXXXX";
        if (::mkdtemp(name))
            path = name;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::QuietRun quiet;
    static Folder folder;
    if (size == 0 || size > std::size_t{256} * 1024 || folder.path.empty())
        return 0;
    SelectSrType(SrType::Ct);
    const char* characterSet = kCharacterSets[data[0] % std::size(kCharacterSets)];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto report = CreateDoseReport(GetCurrentSrType());
    for (std::size_t i = 0; !rest.empty(); ++i) {
        const std::size_t cut = rest.find('\0');
        const std::string_view text = rest.substr(0, cut);
        rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
        if (const DoseAttribute* attribute = FindAttributeByName(kLabels[i % std::size(kLabels)], AnyKind))
            report->StoreValue(attribute, std::string(text));
    }
    report->FinishDocument();
    report->SetCharacterSet(characterSet);
    if (report->IsEmpty())
        return 0;
    SessionManager workspace;
    auto session = std::make_unique<CSessionWrapper>(GetCurrentSrType());
    session->setCriteria(QueryCriteria{});
    session->addReport(std::move(report));
    if (session->reportCount() == 0)
        return 0;
    workspace.addSession(std::move(session));

    const std::string saved = folder.path + "/reports.xml";
    std::string error;
    if (!SaveDoseReportFile(saved, workspace, &error))
        return 0; // refused, as a value over the reader's limit is
    SessionManager opened;
    DoseReportReadResult result;
    // A report whose texts were only escape sequences is empty once read: it may be gone.
    if (!ReadDoseReportFile(saved, opened, &result, 1) || result.invalidFile || opened.rowCount() > 1)
        std::abort();
    if (opened.rowCount() == 0)
        return 0;

    ExportRequest request;
    request.reportFile = saved;
    request.configFile = folder.path + "/none.xml";
    request.layout = ExportTemplate::Details;
    for (const ExportFormat format : {ExportFormat::Csv, ExportFormat::Xlsx}) {
        request.format = format;
        request.outputFile = folder.path + (format == ExportFormat::Csv ? "/out.csv" : "/out.xlsx");
        if (!ExportSpreadsheet(request, &error))
            std::abort();
    }
    return 0;
}
