// velora-cli dump: each file loaded into a report of the chosen type and
// printed column by column, in dictionary order.
#include "cli/CliArguments.h"
#include "cli/Commands.h"
#include "cli/CriteriaOptions.h"

#include "config/AppConfig.h"
#include "dose/DoseDictionary.h"
#include "dose/QueryCriteria.h"
#include "extract/CreateDoseReport.h"

#include <cstdio>

namespace {

const char* kDumpHelp =
    "usage: velora-cli dump [--type ct|xray|mammo] [--config FILE] [criteria] FILE...\n"
    "\n"
    "Loads each dose SR file into a report of the given type (default ct, or\n"
    "the last report type of the configuration file given with --config),\n"
    "applies the criteria and prints '# FILE', then one line per attribute of\n"
    "the type's dictionary: the label, a tab and the column's lines, each\n"
    "followed by '||'. A file that does not load prints '# FILE: not loaded'\n"
    "(the reason goes to standard error); a report the criteria reject prints\n"
    "'# FILE: filtered out'.\n"
    "\n"
    "Exit status: 0 when every file loaded, 1 otherwise, 2 for a usage error.\n"
    "\n";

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
    std::set<std::string> valueOptions = criteriaValueOptions();
    valueOptions.insert({"--type", "--config"});
    std::set<std::string> flagOptions = criteriaFlagOptions();
    flagOptions.insert("--help");
    const CliArguments parsed = parseCliArguments(args, valueOptions, flagOptions);
    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "velora-cli dump: %s\n\n%s%s", message.c_str(), kDumpHelp, criteriaOptionsHelp());
        return kExitUsage;
    };
    if (parsed.has("--help")) {
        std::fputs(kDumpHelp, stdout);
        std::fputs(criteriaOptionsHelp(), stdout);
        return kExitOk;
    }
    if (!parsed.error.empty())
        return usage(parsed.error);
    QueryCriteria criteria;
    std::string error;
    if (!fillCriteria(parsed, criteria, error))
        return usage(error);
    if (parsed.files.empty())
        return usage("no file given");

    // The configuration selects its last report type; --type overrides it.
    if (!parsed.option("--config").empty()) {
        AppConfig config;
        if (!config.load(parsed.option("--config")))
            std::fprintf(stderr, "velora-cli dump: configuration %s not loaded, defaults used\n",
                         parsed.option("--config").c_str());
    }
    if (!parsed.option("--type").empty()) {
        const SrType type = srTypeFromOption(parsed.option("--type"));
        if (type == SrType::None)
            return usage("unknown type '" + parsed.option("--type") + "'");
        SelectSrType(type);
    }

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
        if (report->IsFilteredOut(&criteria)) {
            std::printf("# %s: filtered out\n", file.c_str());
            continue;
        }
        std::printf("# %s\n", file.c_str());
        for (const DoseAttribute& attribute : CurrentDictionary())
            std::printf("%s\t%s\n", attribute.GetLabel(), report->GetJoinedValues(attribute.GetKey()).c_str());
    }
    return status;
}
