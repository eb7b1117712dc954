// A large dose-report file made quickly: a few hundred generated CT files
// are imported and saved once, and their DoseInfo elements are repeated with
// new UIDs into one file of as many reports as a benchmark needs.
#pragma once

#include <string>

// Writes `path` with `reports` reports made from `templates` generated CT
// files of the corpus under corpusDir (seed `seed`); `modelsPath` receives
// the saved models. False, with the reason in *error, when a step failed.
bool writeReplicatedReportFile(const std::string& corpusDir, unsigned seed, int templates, int reports,
                               const std::string& modelsPath, const std::string& path, std::string* error,
                               std::size_t* modelCount = nullptr);

struct WorkspaceBenchOptions;

// The benchmark's folder, made, holding models.xml (the saved models) and
// reports.xml (options.reports reports); their paths are returned. False,
// with the reason printed on stderr under the benchmark's name, when a step
// failed.
bool writeBenchWorkspace(const WorkspaceBenchOptions& options, unsigned seed, std::string& modelsPath,
                         std::string& bigPath, std::size_t& modelCount);

// Pops every queued message of the message center (nobody listens in a
// benchmark); the import's counts block is freed.
void drainBenchMessages();

std::string readWholeFile(const std::string& path);
