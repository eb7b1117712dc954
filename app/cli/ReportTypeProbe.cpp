// Report type detection for velora-cli inputs.
#include "cli/ReportTypeProbe.h"

#include "cli/ProgressLine.h"
#include "cli/ReportPrinter.h"

#include "dose/DoseDictionary.h"
#include "dose/SrType.h"
#include "extract/CreateDoseReport.h"
#include "workspace/DoseReportFile.h"

#include <cstdio>
#include <vector>

namespace {

// What the filter assumes for a report without the value.
constexpr const char* kDefaultProcedure = "Computed Tomography X-ray";

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The names are compared as the filter compares them, ignoring case.
SrType typeNamed(const std::string& name) {
    for (int i = 0; i < GetSrTypeCount(); ++i) {
        const std::string known = GetSrTypeReportedName(i);
        if (known.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t c = 0; c < known.size() && same; ++c) {
            const auto lower = [](char ch) {
                return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
            };
            same = lower(known[c]) == lower(name[c]);
        }
        if (same)
            return FindSrTypeByReportedName(known);
    }
    return SrType::None;
}

SrType probeSrFile(const std::string& path, std::string& reason) {
    std::unique_ptr<DoseReport> report = CreateDoseReport();
    std::string loadReason;
    if (!report || !report->LoadFile(path, &loadReason)) {
        reason = loadReason.empty() ? "not loaded" : loadReason;
        return SrType::None;
    }
    std::string name;
    if (const DoseAttribute* procedure = FindAttributeByName("Procedure reported", AnyKind)) {
        std::vector<std::string> lines;
        if (report->GetValues(procedure->GetKey(), lines) && !lines.empty())
            name = trimmed(lines.front());
    }
    if (name.empty())
        name = kDefaultProcedure;
    const SrType type = typeNamed(name);
    if (type == SrType::None)
        reason = "not a dose report of a known type (Procedure reported '" + name + "')";
    return type;
}

} // namespace

SrType probeReportTypeOf(const std::string& path, std::string& reason) {
    if (looksLikeXml(path)) {
        const std::string named = trimmed(ProbeReportType(path));
        const SrType type = typeNamed(named.empty() ? kDefaultProcedure : named);
        if (type == SrType::None)
            reason = "names no known report type ('" + named + "')";
        return type;
    }
    const SrType previous = GetCurrentSrType();
    // Every dictionary holds "Procedure reported"; the CT one reads it as well as any.
    SelectSrType(SrType::Ct);
    const SrType type = probeSrFile(path, reason);
    SelectSrType(previous);
    return type;
}

std::string reportTypeName(SrType type) {
    const std::string name = GetReportedNameOf(type);
    return name.empty() ? "no type" : name;
}

std::vector<std::string> filesOfOneType(const std::vector<std::string>& files, SrType& type, int& skipped,
                                        int& invalid, bool srFilesOnly, ProgressLine* progress) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (progress)
            progress->update(i);
        const std::string& file = files[i];
        std::string reason;
        const bool refusedXml = srFilesOnly && looksLikeXml(file);
        const SrType found = refusedXml ? SrType::None : probeReportTypeOf(file, reason);
        if (refusedXml)
            reason = "a dose-report file, not a dose SR file";
        if (found == SrType::None || found != (type == SrType::None ? found : type)) {
            if (progress)
                progress->finish();
            if (found == SrType::None) {
                std::fprintf(stderr, "%s: invalid: %s\n", file.c_str(), reason.c_str());
                ++invalid;
            } else {
                std::fprintf(stderr, "%s: skipped: a %s report, not %s\n", file.c_str(),
                             reportTypeName(found).c_str(), reportTypeName(type).c_str());
                ++skipped;
            }
            continue;
        }
        type = found;
        kept.push_back(file);
    }
    return kept;
}
