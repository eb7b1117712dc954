// The dose registry's speed and memory, each step in a child process of its
// own (velora-cli, as a user runs it):
// - adding a generated corpus to an SQLite registry and to a PostgreSQL one
//   (--postgres-only: PostgreSQL alone), against the plain import of the
//   same files into a dose-report file (goal: at most twice its time);
// - the survey statistics over the PostgreSQL registry (goal: 10 s for a
//   million events) and the peak memory of that export and of the summary
//   export of every report (goal: 200 MB).
// PostgreSQL runs in a cluster of the benchmark's own, on a Unix socket in a
// temporary folder, as the tests run theirs.
#include "BenchCorpus.h"
#include "BenchGoal.h"
#include "PostgresCluster.h"
#include "registry/PostgresConnection.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const unsigned kSeed = 20261227u;

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long peakKb = 0; // the child's maximum resident set
};

double megabytes(const ChildRun& run) {
    return static_cast<double>(run.peakKb) / 1024.0;
}

// Runs the program to its end with standard output dropped.
ChildRun runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKb = usage.ru_maxrss;
    return run;
}

std::string option(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

bool check(const ChildRun& run, const char* what) {
    if (run.status == 0)
        return true;
    std::fprintf(stderr, "velora-bench-registry: %s failed (status %d)\n", what, run.status);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // About a million events: a generated CT report holds 6.8 on average.
    const int reports = std::atoi(option(argc, argv, "--reports", "150000").c_str());
    const bool postgresOnly = flag(argc, argv, "--postgres-only");
    const std::string corpus = option(argc, argv, "--corpus", "bench-corpus");
    const std::string cli = option(argc, argv, "--cli", "");
    if (reports < 1 || cli.empty()) {
        std::fprintf(stderr, "usage: velora-bench-registry --cli VELORA_CLI [--reports N] [--corpus DIR] "
                             "[--postgres-only]\n");
        return 2;
    }
    std::vector<std::string> files;
    try {
        files = cachedCorpus(corpus, reports, kSeed, SrCorpusKind::Ct);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "velora-bench-registry: %s\n", failure.what());
        return 1;
    }
    char pattern[] = "/tmp/velora-bench-registry-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    const std::string list = (work / "files.txt").string();
    {
        std::ofstream out(list);
        for (const std::string& file : files)
            out << file << '\n';
    }
    PostgresCluster cluster;
    if (!cluster.running() || !cluster.createDatabase("bench")) {
        std::fprintf(stderr, "velora-bench-registry: PostgreSQL: %s\n", cluster.error().c_str());
        fs::remove_all(work);
        return 1;
    }
    const std::string postgres = cluster.url("bench");
    const std::string sqlite = (work / "registry.sqlite").string();
    std::printf("%d generated CT reports\n", reports);

    bool ok = true;
    const ChildRun import = runChild(
        {cli, "import", "-q", "--type", "ct", "--files-from", list, "-o", (work / "all.xml").string()});
    ChildRun toSqlite;
    toSqlite.status = 0;
    if (!postgresOnly)
        toSqlite = runChild(
            {cli, "registry", "add", "-q", "--type", "ct", "--registry", sqlite, "--files-from", list});
    const ChildRun toPostgres = runChild(
        {cli, "registry", "add", "-q", "--type", "ct", "--registry", postgres, "--files-from", list});
    if (!check(import, "import") || !check(toSqlite, "registry add (SQLite)") ||
        !check(toPostgres, "registry add (PostgreSQL)")) {
        fs::remove_all(work);
        return 1;
    }
    std::printf("import: %.1f s (%.0f reports/s)\n", import.seconds, reports / import.seconds);
    if (!postgresOnly)
        std::printf("registry add, SQLite: %.1f s (%.0f reports/s)\n", toSqlite.seconds,
                    reports / toSqlite.seconds);
    std::printf("registry add, PostgreSQL: %.1f s (%.0f reports/s)\n", toPostgres.seconds,
                reports / toPostgres.seconds);
    if (!postgresOnly)
        ok = printAtMost("registry add SQLite / import time", toSqlite.seconds / import.seconds, 2.0) && ok;
    ok = printAtMost("registry add PostgreSQL / import time", toPostgres.seconds / import.seconds, 2.0) && ok;

    long long events = 0;
    if (std::string error; const auto db = PostgresConnection::open(postgres, &error))
        events = queryNumber(*db, "SELECT count(*) FROM events").value_or(0);
    std::printf("irradiation events in the registry: %lld\n", events);
    const ChildRun stats = runChild({cli, "registry", "stats", "--type", "ct", "--registry", postgres, "-o",
                                     (work / "survey.xlsx").string()});
    if (!check(stats, "registry stats (PostgreSQL)")) {
        fs::remove_all(work);
        return 1;
    }
    const ChildRun fileSurvey = runChild({cli, "export", "--template", "survey", "-o",
                                          (work / "file-survey.xlsx").string(), (work / "all.xml").string()});
    std::printf("survey from the dose-report file: %.1f s, peak %.0f MB\n", fileSurvey.seconds,
                megabytes(fileSurvey));
    std::printf("survey from PostgreSQL: %.1f s, peak %.0f MB\n", stats.seconds, megabytes(stats));
    // The goal is set for a million events (the default corpus holds about that many).
    ok = printAtMost("survey statistics on PostgreSQL, s", stats.seconds, 10.0) && ok;
    ok = printAtMost("peak memory of the registry survey, MB", megabytes(stats), 200.0) && ok;
    // The rows of every report, read back in parts: the memory stays that of a part.
    const ChildRun summary = runChild({cli, "registry", "export", "--type", "ct", "--template", "summary",
                                       "--registry", postgres, "-o", (work / "summary.xlsx").string()});
    if (!check(summary, "registry export (PostgreSQL)")) {
        fs::remove_all(work);
        return 1;
    }
    std::printf("summary export from PostgreSQL: %.1f s, peak %.0f MB\n", summary.seconds,
                megabytes(summary));
    ok = printAtMost("peak memory of the registry summary export, MB", megabytes(summary), 200.0) && ok;
    fs::remove_all(work);
    return ok ? 0 : 3;
}
