/*
 * Times work, reads the process's own status figures and runs other programs for the benchmarks. A
 * measurement that needs a fresh process goes through runProcess, which spawns the child, collects
 * its standard output over a pipe and then reaps it. The functions share no state of their own.
 */
#include "BenchProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    // The colon must follow the name directly, so "Vm" does not match "VmRSS:". For "VmRSS:  1234
    // kB", atol skips the blanks and stops before the unit: 1234.
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

int runProcess(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The spawn call needs a null-terminated argv. Its pointers borrow from arguments, which must
    // hold at least the program's name.
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (output && ::pipe(pipeEnds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Close the parent's write end first, or read would never see the end. Drain before waitpid: a
    // child facing a full pipe would never exit.
    if (output) {
        ::close(pipeEnds[1]);
        char chunk[4096];
        ssize_t got;
        while (spawned == 0 && (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0)
            output->append(chunk, static_cast<std::size_t>(got));
        ::close(pipeEnds[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}
