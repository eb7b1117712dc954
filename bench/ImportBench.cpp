// Import speed: LoadFile of every file of a corpus (vendor files and
// generated ones) against a bare DCMTK baseline that only loads, reads and
// walks the same files. Rounds alternate between the two so that drift of
// the shared machine hits both; the best round of each is compared.
#include "SrCorpus.h"
#include "dose/DoseReport.h"
#include "extract/CreateDoseReport.h"
#include "shell/Log.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <dcmtk/dcmsr/dsrdncsr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const size_t kReadFlags = DSRTypes::RF_acceptUnknownRelationshipType | DSRTypes::RF_acceptInvalidContentItemValue |
                          DSRTypes::RF_ignoreRelationshipConstraints | DSRTypes::RF_ignoreContentItemErrors |
                          DSRTypes::RF_skipInvalidContentItems;

// Load, read and visit every node, touching what any walker must touch.
std::size_t baseline(const std::string& path) {
    DcmFileFormat file;
    if (file.loadFile(path.c_str()).bad())
        return 0;
    DSRDocument document;
    if (document.read(*file.getDataset(), kReadFlags).bad())
        return 0;
    std::size_t visited = 0;
    DSRDocumentTreeNodeCursor cursor;
    if (document.getTree().getCursorToRootNode(cursor) && cursor.isValid()) {
        do {
            const DSRDocumentTreeNode* node = cursor.getNode();
            if (!node)
                break;
            visited += node->getValueType() + node->getConceptName().getCodeMeaning().size();
        } while (cursor.iterate(OFTrue));
    }
    return visited;
}

std::size_t ours(const std::string& path) {
    auto report = CreateDoseReport();
    return report->LoadFile(path) ? 1 : 0;
}

template <typename F> double timeRound(const std::vector<std::string>& files, F&& work, std::size_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files)
        sink += work(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int generated = 2000;
    int rounds = 5;
    std::string corpusDir = (fs::temp_directory_path() / "velora-bench-corpus").string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc)
            generated = std::atoi(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--corpus" && i + 1 < argc)
            corpusDir = argv[++i];
        else {
            std::fprintf(stderr, "usage: velora-bench-import [--files N] [--rounds R] [--corpus DIR]\n");
            return 2;
        }
    }

    // Opens the log, so the toolkit's warnings about the vendor files go
    // there for both sides alike.
    writeLog(1, "import benchmark: %d generated files, %d rounds\n", generated, rounds);
    // Same settings for both sides: the reader turns the per-character VR
    // check off, so the baseline does too.
    dcmEnableVRCheckerForStringValues.set(OFFalse);

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(VELORA_TESTDATA_DIR) / "rdsr"))
        files.push_back(entry.path().string());
    const std::size_t vendorCount = files.size();
    std::vector<std::string> generatedFiles = generateCorpus(corpusDir, generated, 20261220u);
    files.insert(files.end(), generatedFiles.begin(), generatedFiles.end());
    std::sort(files.begin(), files.end());

    SelectSrType(SrType::Ct);
    std::size_t sink = 0;
    // Warm the page cache and DCMTK's dictionary before measuring.
    timeRound(files, baseline, sink);
    timeRound(files, ours, sink);

    double bestOurs = 1e30, bestBaseline = 1e30;
    for (int round = 0; round < rounds; ++round) {
        bestBaseline = std::min(bestBaseline, timeRound(files, baseline, sink));
        bestOurs = std::min(bestOurs, timeRound(files, ours, sink));
    }
    const double n = static_cast<double>(files.size());
    std::printf("corpus: %zu files (%zu vendor, %zu generated), best of %d rounds\n", files.size(), vendorCount,
                generatedFiles.size(), rounds);
    std::printf("baseline (DCMTK load + read + walk): %8.1f files/s\n", n / bestBaseline);
    std::printf("LoadFile (extraction into reports):  %8.1f files/s\n", n / bestOurs);
    const double ratio = bestOurs / bestBaseline;
    std::printf("time ratio ours/baseline: %.3f (goal <= 1.15) %s\n", ratio, ratio <= 1.15 ? "OK" : "OVER");
    return sink == 0 ? 1 : 0;
}
