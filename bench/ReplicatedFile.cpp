/*
 * Builds large saved report files for the benchmarks out of a small generated corpus. The corpus
 * is imported into a temporary workspace and saved as a models file, whose text is then cut into
 * head, reports and tail. The reports are written over and over between the one head and tail,
 * each pass with its own UIDs, until the requested number is reached. The work is done on text, so
 * the size of the result is not bound by what a workspace can hold. The seed ties the steps
 * together: it generates the corpus and later finds the UIDs to change.
 */
#include "ReplicatedFile.h"

#include "WorkspaceBenchOptions.h"

#include "BenchCorpus.h"
#include "SrPresets.h"
#include "dicom/SessionManager.h"
#include "dose/QueryCriteria.h"
#include "shell/MsgCenter.h"
#include "workspace/DoseReportFile.h"
#include "workspace/ImportSrFiles.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A saved file cut into what comes before the first report, the reports
// (each a whole DoseInfo element) and what follows the last one.
struct SavedFile {
    std::string head;
    std::vector<std::string> reports;
    std::string tail;
};

// Fills the parts only on success; text without a report, or with more than one criteria element,
// leaves them untouched.
bool splitSaved(const std::string& text, SavedFile& file) {
    // A "<" inside a value is written as an entity, so every "<DoseInfo"
    // opens a report.
    const std::string open = "<DoseInfo";
    const std::string close = "</Query_Criteria>";
    std::size_t at = text.find(open);
    const std::size_t end = text.rfind(close);
    if (at == std::string::npos || end == std::string::npos || end < at)
        return false;
    // One session only: the head holds the one criteria element.
    if (text.find("<Query_Criteria", text.find("<Query_Criteria") + 1) != std::string::npos)
        return false;
    file.head = text.substr(0, at);
    file.tail = text.substr(end);
    // Each report runs up to the next opening tag, so whitespace between two reports stays with
    // the earlier one. The last one ends at the closing criteria tag, where the tail begins.
    while (at < end) {
        std::size_t next = text.find(open, at + open.size());
        if (next == std::string::npos || next > end)
            next = end;
        file.reports.push_back(text.substr(at, next - at));
        at = next;
    }
    return true;
}

// Copy `copy` of a report: every UID made by the generator for this seed
// gets one more component, so studies, series and irradiation events all
// differ between copies while each stays far below 64 characters.
void appendCopy(std::string& out, const std::string& report, const std::string& uidStem, int copy) {
    // In copy 3, a UID made of the stem and 12 becomes the stem followed by 3.12. Copy 0 is
    // changed too, so its UIDs also differ from those in the models file.
    const std::string replacement = uidStem + std::to_string(copy) + ".";
    std::size_t from = 0;
    for (std::size_t at; (at = report.find(uidStem, from)) != std::string::npos; from = at + uidStem.size()) {
        out.append(report, from, at - from);
        out += replacement;
    }
    out.append(report, from, std::string::npos);
}

// Needs at least one saved report, since the count is used as a divisor.
bool writeReplicated(const std::string& path, const SavedFile& saved, int reports, unsigned seed) {
    const std::string uidStem = std::string(kSrUidRoot) + std::to_string(seed) + ".";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string buffer = saved.head;
    for (int i = 0; i < reports; ++i) {
        // With 3 models and 7 reports, indexes 0 to 2 are copy 0, 3 to 5 copy 1, and 6 is the
        // first model in copy 2, so no pair of model and copy repeats.
        const int copy = i / static_cast<int>(saved.reports.size());
        appendCopy(buffer, saved.reports[i % saved.reports.size()], uidStem, copy);
        // Writing out at about 1 MiB keeps memory independent of the number of reports.
        if (buffer.size() > (1u << 20)) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    }
    buffer += saved.tail;
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A stream stays failed after an error, so this one test also covers the opening and every
    // earlier write.
    return static_cast<bool>(out.flush());
}

} // namespace

void drainBenchMessages() {
    MsgCenter* center = MsgCenter::instance();
    if (!center)
        return;
    while (center->pop()) {
    }
}

std::string readWholeFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, which splitSaved then rejects.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeReplicatedReportFile(const std::string& corpusDir, unsigned seed, int templates, int reports,
                               const std::string& modelsPath, const std::string& path, std::string* error,
                               std::size_t* modelCount) {
    auto fail = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return false;
    };
    std::vector<std::string> files;
    try {
        files = cachedCorpus(corpusDir, templates, seed, SrCorpusKind::Ct);
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
    SavedFile saved;
    {
        // This scope frees the imported workspace before the text is read and replicated.
        SessionManager models;
        ImportSrFiles(files, QueryCriteria(), models, nullptr, 0);
        drainBenchMessages();
        std::error_code ignored;
        fs::remove(modelsPath, ignored);
        if (!SaveDoseReportFile(modelsPath, models))
            return fail("cannot save " + modelsPath);
        drainBenchMessages();
    }
    if (!splitSaved(readWholeFile(modelsPath), saved) || saved.reports.empty())
        return fail(modelsPath + " is not one session of DoseInfo elements");
    // The seed must be the one the corpus was generated with; with another, the stem would not be
    // found and all copies would share their UIDs.
    if (!writeReplicated(path, saved, reports, seed))
        return fail("cannot write " + path);
    if (modelCount)
        *modelCount = saved.reports.size();
    return true;
}

bool writeBenchWorkspace(const WorkspaceBenchOptions& options, unsigned seed, std::string& modelsPath,
                         std::string& bigPath, std::size_t& modelCount) {
    const std::filesystem::path folder = options.folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    modelsPath = (folder / "models.xml").string();
    bigPath = (folder / "reports.xml").string();
    std::string error;
    if (writeReplicatedReportFile(options.corpusDir, seed, options.templates, options.reports, modelsPath,
                                  bigPath, &error, &modelCount))
        return true;
    std::fprintf(stderr, "%s: %s\n", options.program.c_str(), error.c_str());
    return false;
}
