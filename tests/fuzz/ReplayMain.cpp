// Runs kept inputs through a fuzz target's entry point without libFuzzer, so
// that the normal test build replays every crash found so far. Arguments are
// files or folders (every regular file in them, in name order); a missing
// folder holds nothing to replay.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of its own, so that reading past the input shows under ASan.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    int replayed = 0;
    bool failed = false;
    for (int i = 1; i < argc; ++i) {
        const fs::path argument(argv[i]);
        std::error_code error;
        std::vector<fs::path> files;
        if (fs::is_directory(argument, error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(argument, error))
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                    files.push_back(entry.path());
        } else if (fs::exists(argument, error)) {
            files.push_back(argument);
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::printf("replay %s\n", file.string().c_str());
            std::fflush(stdout);
            if (replay(file)) {
                ++replayed;
            } else {
                std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
                failed = true;
            }
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return failed ? 1 : 0;
}
