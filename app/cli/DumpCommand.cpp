// velora-cli dump: each file loaded into a report of the chosen type and
// printed column by column, in dictionary order.
#include "cli/CliArguments.h"
#include "cli/Commands.h"

#include "dose/DoseDictionary.h"
#include "extract/CreateDoseReport.h"

#include <cstdio>

namespace {

const char* kDumpHelp =
    "usage: velora-cli dump [--type ct|xray|mammo] FILE...\n"
    "\n"
    "Loads each dose SR file into a report of the given type (default ct) and\n"
    "prints '# FILE', then one line per attribute of the type's dictionary:\n"
    "the label, a tab and the column's lines, each followed by '||'.\n"
    "A file that does not load prints '# FILE: not loaded' (the reason goes\n"
    "to standard error).\n"
    "\n"
    "Exit status: 0 when every file loaded, 1 otherwise, 2 for a usage error.\n";

// Maps the --type option to a report type; None for an unknown name.
SrType srTypeFromOption(const std::string& name) {
    if (name == "ct")
        return SrType::Ct;
    if (name == "xray")
        return SrType::ProjectionXray;
    if (name == "mammo")
        return SrType::Mammography;
    return SrType::None;
}

} // namespace

int runDump(const std::vector<std::string>& args) {
    const CliArguments parsed = parseCliArguments(args, {"--type"}, {"--help"});
    if (parsed.has("--help")) {
        std::fputs(kDumpHelp, stdout);
        return kExitOk;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "velora-cli dump: %s\n\n%s", parsed.error.c_str(), kDumpHelp);
        return kExitUsage;
    }
    const SrType type = srTypeFromOption(parsed.option("--type", "ct"));
    if (type == SrType::None) {
        std::fprintf(stderr, "velora-cli dump: unknown type '%s'\n\n%s", parsed.option("--type").c_str(), kDumpHelp);
        return kExitUsage;
    }
    if (parsed.files.empty()) {
        std::fprintf(stderr, "velora-cli dump: no file given\n\n%s", kDumpHelp);
        return kExitUsage;
    }
    SelectSrType(type);

    int status = kExitOk;
    for (const std::string& file : parsed.files) {
        std::unique_ptr<DoseReport> report = CreateDoseReport();
        std::string reason;
        if (!report || !report->LoadFile(file, &reason)) {
            std::printf("# %s: not loaded\n", file.c_str());
            std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.empty() ? "not loaded" : reason.c_str());
            status = kExitFailure;
            continue;
        }
        std::printf("# %s\n", file.c_str());
        for (const DoseAttribute& attribute : CurrentDictionary())
            std::printf("%s\t%s\n", attribute.GetLabel(), report->GetJoinedValues(attribute.GetKey()).c_str());
    }
    return status;
}
