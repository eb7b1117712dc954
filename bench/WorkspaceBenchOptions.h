// The options of the benchmarks that replicate a workspace into one large
// dose-report file: its size, its models, the rounds, where files are kept.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

struct WorkspaceBenchOptions {
    int reports = 50000;
    int templates = 200;
    int rounds = 3;
    bool keep = false;
    std::string corpusDir = (std::filesystem::temp_directory_path() / "velora-bench-corpus").string();
    // Set by parse().
    std::string program;
    std::string folderName;

    // Where the benchmark's files go (and stay with --keep).
    std::filesystem::path folder() const { return std::filesystem::path(corpusDir) / folderName; }

    // False, with the usage written to stderr, for an option it does not know.
    // name: the benchmark's program name; folder: where --keep leaves the files.
    bool parse(int argc, char** argv, const char* name, const char* folder) {
        program = name;
        folderName = folder;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--reports" && i + 1 < argc)
                reports = std::atoi(argv[++i]);
            else if (arg == "--templates" && i + 1 < argc)
                templates = std::atoi(argv[++i]);
            else if (arg == "--rounds" && i + 1 < argc)
                rounds = std::atoi(argv[++i]);
            else if (arg == "--corpus" && i + 1 < argc)
                corpusDir = argv[++i];
            else if (arg == "--keep")
                keep = true;
            else {
                std::fprintf(stderr,
                             "usage: %s [--reports N] [--templates N] [--rounds R] [--corpus DIR] [--keep]\n"
                             "  --reports    reports of the workspace (50000)\n"
                             "  --templates  generated CT files imported as models (200)\n"
                             "  --rounds     rounds of each measurement (3)\n"
                             "  --keep       leave the files in DIR/%s\n",
                             name, folder);
                return false;
            }
        }
        reports = std::max(reports, 1);
        templates = std::max(templates, 1);
        rounds = std::max(rounds, 1);
        return true;
    }
};
