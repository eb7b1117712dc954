// A configuration file in memory, read as AppConfig::load reads a file.
#include "FuzzSupport.h"

#include "config/AppConfig.h"
#include "dose/SrType.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the input bytes as configuration text, then walks what came out of it: each node is looked
// up again by its own name, and the columns are fetched for each report type under its reported
// name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::QuietRun quiet;
    // The selected type outlives a call, so each input starts from the same one.
    SelectSrType(SrType::Ct);
    AppConfig config;
    config.loadText(std::string(reinterpret_cast<const char*>(data), size));
    (void)config.ownPort();
    (void)config.timeoutSeconds();
    for (const DicomNode& node : config.nodes())
        (void)config.findNode(node.name());
    for (int t = 0; t < GetSrTypeCount(); ++t)
        (void)config.columnsOf(FindSrTypeByReportedName(GetSrTypeReportedName(t))).GetCount();
    SelectSrType(SrType::Ct);
    return 0;
}
