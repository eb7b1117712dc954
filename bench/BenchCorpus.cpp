/*
 * Supplies lists of DICOM file paths: the test data files in sorted order, or a generated corpus
 * kept on disk in a folder per kind and seed. cachedCorpus reuses that folder when its stamp
 * promises enough files and they are all found; otherwise it generates them and writes the stamp
 * last.
 */
#include "BenchCorpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Part of the cache folder's name: a changed text leaves corpora already generated unused.
const char* kindName(SrCorpusKind kind) {
    switch (kind) {
    case SrCorpusKind::Mixed:
        return "mixed";
    case SrCorpusKind::Ct:
        return "ct";
    case SrCorpusKind::Projection:
        return "xray";
    case SrCorpusKind::Mammo:
        return "mammo";
    }
    return "other";
}

// How many files a finished earlier run wrote; the stamp is removed before
// writing, so an interrupted run leaves none.
int stampedCount(const fs::path& stamp) {
    // A missing or unreadable stamp counts as 0, which never satisfies a request.
    std::ifstream in(stamp);
    int count = 0;
    return in >> count ? count : 0;
}

} // namespace

std::vector<std::string> vendorFiles() {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(VELORA_TESTDATA_DIR) / "rdsr"))
        files.push_back(entry.path().string());
    // Directory iteration has no specified order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> cachedCorpus(const std::string& root, int count, unsigned seed, SrCorpusKind kind) {
    if (count <= 0)
        return {};
    const fs::path folder = fs::path(root) / (std::string(kindName(kind)) + "-" + std::to_string(seed));
    const fs::path stamp = folder / "complete";
    // A larger corpus serves a smaller request: with 500 stamped, a request for 200 takes indexes
    // 0 to 199.
    if (stampedCount(stamp) >= count) {
        // Names are srgen-<seed>-<index>-<label>.dcm; the label depends on the file.
        const std::string prefix = "srgen-" + std::to_string(seed) + "-";
        std::map<int, std::string> byIndex;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0)
                continue;
            // atoi stops at the dash after the index. The integer key puts 2 before 10, which
            // sorting by name would not.
            const int index = std::atoi(name.c_str() + prefix.size());
            if (index < count)
                byIndex.emplace(index, entry.path().string());
        }
        // A file deleted since the stamp was written leaves the map short, and the corpus is
        // generated again.
        if (static_cast<int>(byIndex.size()) == count) {
            std::vector<std::string> files;
            files.reserve(byIndex.size());
            for (auto& [index, path] : byIndex)
                files.push_back(std::move(path));
            return files;
        }
    }
    std::fprintf(stderr, "writing %d generated files into %s (kept for later runs)\n", count,
                 folder.string().c_str());
    std::error_code ignored;
    fs::remove(stamp, ignored);
    std::vector<std::string> files = generateCorpus(folder.string(), count, seed, kind);
    std::ofstream(stamp) << count << '\n';
    return files;
}
