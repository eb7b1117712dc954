// The progress line of velora-cli import as a terminal shows it: standard error on a pseudo
// terminal, standard output in a file.
#include "TestSupport.h"

#include "SrCorpus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The status stays -1 if the terminal cannot be opened, the fork fails or the child is ended by a
// signal. It is 127 if the program cannot be executed.
struct TerminalRun {
    int status = -1;
    std::string terminal; // what reached the terminal
};

TerminalRun runOnTerminal(std::vector<std::string> argv, const std::filesystem::path& outFile) {
    TerminalRun run;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return run;
    // dup2 does not copy the close-on-exec flag, so the child keeps its standard streams while
    // these original descriptors close on execv.
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // execv wants pointers to writable characters. They point into argv, which is this function's
    // own copy and must not change before the fork.
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::execv(args.front(), args.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(out);
    ::close(in);
    // Read until the terminal's other end is gone; the bound only catches a hang.
    char buffer[4096];
    // The parent has closed its slave end by now. Once the child's copies are gone too, Linux
    // makes read fail with EIO, so an error here is the normal end of the output.
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        // The 120 seconds apply to each wait for output, not to the whole run.
        if (::poll(&ready, 1, 120000) <= 0)
            break;
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.terminal.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    int status = 0;
    // Waits for the child after the terminal is drained, since a child blocked on a full terminal
    // would never end.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

TEST(CliProgressTest, ImportShowsItsProgressOnATerminalUnlessQuiet) {
    testsupport::ScratchDir dir;
    constexpr int kCount = 300;
    // The progress text checked below contains this count, so a smaller corpus must stop the test
    // here.
    ASSERT_EQ(generateCorpus((dir / "corpus").string(), kCount, 3u, SrCorpusKind::Ct).size(),
              static_cast<std::size_t>(kCount));
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "without -q");
        std::vector<std::string> argv{VELORA_CLI, "import", "-o", (dir / "out.xml").string(),
                                      (dir / "corpus").string()};
        if (quiet)
            argv.push_back("-q");
        const TerminalRun run = runOnTerminal(argv, dir / "stdout.txt");
        EXPECT_EQ(run.status, 0) << run.terminal;
        const std::string out = testsupport::readFile(dir / "stdout.txt");
        // The closing message belongs to standard output and appears with -q as well, as only the
        // progress is silenced.
        EXPECT_EQ(out.rfind("Load SR completed.", 0), 0u) << out;
        EXPECT_EQ(out.find("files/s"), std::string::npos) << out;
        if (quiet) {
            EXPECT_EQ(run.terminal, "");
            continue;
        }
        // The loading pass ends at the full count, then clears its line.
        EXPECT_NE(run.terminal.find("\rimport: loading: " + std::to_string(kCount) + " / " +
                                    std::to_string(kCount) + " files"),
                  std::string::npos)
            << run.terminal;
        EXPECT_GE(run.terminal.size(), 4u);
        // The last four characters are the carriage return, ESC, "[" and "K": back to the start of
        // the line, then erase to its end.
        EXPECT_EQ(run.terminal.substr(run.terminal.size() - 4), "\r\033[K") << run.terminal;
    }
}

} // namespace
