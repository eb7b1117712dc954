// A dose-report XML file in memory: read into a workspace as the file reader
// reads it, then every report written back as the file writer would.
#include "FuzzSupport.h"

#include "dicom/CSessionWrapper.h"
#include "dicom/SessionManager.h"
#include "dose/SrType.h"
#include "model/DoseReport.h"
#include "workspace/DoseReportFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::QuietRun quiet;
    SelectSrType(SrType::Ct);
    SessionManager workspace;
    // One thread: the same input always takes the same path.
    ReadDoseReportBuffer(reinterpret_cast<const char*>(data), size, workspace, nullptr, 1);
    for (const auto& session : workspace.sessions())
        for (const auto& report : session->reports())
            (void)report->ToXml();
    return 0;
}
