/*
 * Turns parsed options into the state commands work with: the current report type, a loaded
 * configuration with one of its nodes, and the grouping fields of an export request. Functions
 * with an error parameter fill it and return false, leaving the message and exit status to the
 * caller. A configuration that does not load is not such an error: it gives a warning on standard
 * error and the run goes on. Reading a report file also empties the shared message queue.
 */
#include "cli/CliSupport.h"

#include "config/AppConfig.h"
#include "dicom/SessionManager.h"
#include "dose/SrType.h"
#include "export/SpreadsheetExport.h"
#include "shell/MsgCenter.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"

#include <algorithm>
#include <cstdio>

SrType srTypeFromOption(const std::string& name) {
    if (name == "ct")
        return SrType::Ct;
    if (name == "xray")
        return SrType::ProjectionXray;
    if (name == "mammo")
        return SrType::Mammography;
    return SrType::None;
}

bool applyConfigAndType(const CliArguments& arguments, const char* command, std::string& error) {
    const std::string type = arguments.option("--type");
    const SrType chosen = type.empty() ? SrType::None : srTypeFromOption(type);
    // Checked before the configuration is loaded, so an unknown type returns with the current type
    // untouched.
    if (!type.empty() && chosen == SrType::None) {
        error = "--type: unknown type '" + type + "' (ct, xray or mammo)";
        return false;
    }
    const std::string configPath = arguments.option("--config");
    if (!configPath.empty()) {
        AppConfig config;
        if (!config.load(configPath))
            std::fprintf(stderr, "velora-cli %s: configuration %s not loaded, defaults used\n", command,
                         configPath.c_str());
    }
    // Has to follow the load, which may itself change the current type.
    if (chosen != SrType::None)
        SelectSrType(chosen);
    return true;
}

bool loadNodeConfiguration(const CliArguments& arguments, const char* command, const std::string& nodeName,
                           AppConfig& config, const DicomNode*& node, std::string& error) {
    const std::string path = arguments.option("--config");
    if (path.empty()) {
        error = "no configuration given (--config FILE)";
        return false;
    }
    if (!config.load(path))
        std::fprintf(stderr, "velora-cli %s: configuration %s not loaded, defaults used\n", command,
                     path.c_str());
    node = nullptr;
    // An empty name asks for the configuration alone; node stays null.
    if (nodeName.empty())
        return true;
    node = config.findNode(nodeName);
    if (!node)
        error = "no DICOM node '" + nodeName + "' in " + path;
    return node != nullptr;
}

SrType typeOption(const CliArguments& arguments) {
    const std::string type = arguments.option("--type");
    return type.empty() ? SrType::None : srTypeFromOption(type);
}

void discardMessages() {
    MsgCenter* center = MsgCenter::instance();
    if (!center)
        return;
    while (center->pop()) {
    }
}

bool readReportFile(const std::string& file, SessionManager& workspace) {
    const std::string encoding = ProbeEncoding(file);
    if (!encoding.empty())
        workspace.setFileEncoding(encoding);
    DoseReportReadResult result;
    const bool read = ReadDoseReportFile(file, workspace, &result);
    // Runs after a failed read too, so that messages about one file do not pile up for the next.
    discardMessages();
    return read && !result.invalidFile;
}

bool applyGrouping(const std::string& grouping, ExportRequest& request, std::string& error) {
    std::size_t start = 0;
    // "age,scanner" has 11 characters: the first round ends at 3 and sets start to 4, the second
    // finds no comma, takes "scanner" up to 11 and sets start to 12, which ends the loop. Because
    // of the <=, an empty text or a trailing comma yields an empty name, which is rejected.
    while (start <= grouping.size()) {
        const std::size_t end = std::min(grouping.find(',', start), grouping.size());
        const std::string one = grouping.substr(start, end - start);
        if (one == "age") {
            request.byAge = true;
        } else if (one == "scanner") {
            request.byScanner = true;
        } else {
            error = "unknown grouping '" + one + "' (--group-by age,scanner)";
            return false;
        }
        start = end + 1;
    }
    return true;
}
