/*
 * Starts child programs with fork and exec, follows them by polling waitpid without blocking, and
 * ends them with signals. A long-running peer goes through start(), the wait methods and stop(),
 * which share the child's pid and last exit status; a one-shot program goes through
 * runToCompletion(), which keeps its state local and reads the output from a pipe. Both rely on
 * spawn() to report a failed exec as an error instead of an odd exit status. The loopback helpers
 * at the end find, probe and occupy ports.
 */
#include "PeerProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace testsupport {

namespace {

// strerror is not safe beside other threads; the GNU strerror_r is.
std::string errorText(int code) {
    char buffer[256] = {};
    // The GNU version may return a pointer to a fixed text and leave the buffer untouched, so the
    // returned pointer is used, not the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Runs the program with both output streams on outputFd and standard input from /dev/null.
// Returns the child's pid, or -1 with the reason in error. Between fork and exec the child
// only makes async-signal-safe calls: the test process may run other threads.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv, const fs::path& workingDir,
            int outputFd, std::string& error) {
    // Built before the fork because allocating memory is not async-signal-safe. The pointers
    // borrow from argv, which outlives the exec.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string folder = workingDir.string();

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + errorText(errno);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + errorText(errno);
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would trigger no signal. The changed parent
        // pid reveals that case, and the child quits.
        if (::getppid() != parent)
            ::_exit(127);
        // dup2 makes copies without the close-on-exec flag, so the three standard streams survive
        // the exec although outputFd itself is closed by it.
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, STDIN_FILENO);
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(outputFd, STDERR_FILENO);
        int failure = 0;
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            failure = errno;
        else
            ::execv(program.c_str(), args.data());
        // execv returns only when it fails, so reaching this point without a chdir error means
        // errno holds the reason for the failed exec.
        if (failure == 0)
            failure = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int failure = 0;
    ssize_t got;
    // Blocks until the child's side is settled: a successful exec closes the last write end and
    // the read gives 0, while a failure delivers the child's errno. The parent's own write end has
    // to be closed first, or end of file would never come.
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0) {
        error = "cannot run " + program + ": " + errorText(failure);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// waitpid until the child ends or the deadline passes; true with its raw status when it ended.
bool reapBefore(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return true;
        // Checked after the waitpid, so even a deadline already past gives the child one look.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// A program that calls exit(3) gives 3; one ended by SIGKILL gives -1.
int exitStatusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

} // namespace

PeerProcess::~PeerProcess() {
    stop();
}

std::string PeerProcess::findProgram(const std::string& name) {
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry means the current folder: "/usr/bin::/bin" looks in /usr/bin, then
        // ".", then /bin.
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        std::error_code ec;
        // X_OK also succeeds for a folder that may be entered, hence the test for a regular file.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

bool PeerProcess::start(const std::vector<std::string>& argv, const fs::path& workingDir,
                        const fs::path& outputFile) {
    // Ends and reaps an earlier child, so one object never holds two. It comes before the resets
    // because stop() stores that child's exit status.
    stop();
    m_error.clear();
    m_exitStatus = -1;
    if (argv.empty()) {
        m_error = "no program given";
        return false;
    }
    const std::string program = findProgram(argv.front());
    if (program.empty()) {
        m_error = argv.front() + " not found";
        return false;
    }
    const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = "cannot open " + outputFile.string() + ": " + errorText(errno);
        return false;
    }
    m_outputFile = outputFile;
    m_pid = spawn(program, argv, workingDir, fd, m_error);
    ::close(fd);
    return m_pid > 0;
}

// More than a query: the call that finds the program ended also reaps it, keeps its exit status
// and forgets the pid, which the system may then reuse and which must not be signalled any more.
bool PeerProcess::running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0)
        return true;
    m_exitStatus = done == m_pid ? exitStatusOf(status) : -1;
    m_pid = -1;
    return false;
}

bool PeerProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Since running() stores the status, a stop() after a successful wait sends no signal and
    // returns the program's own exit status.
    while (running()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string PeerProcess::output() const {
    std::ifstream in(m_outputFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PeerProcess::waitForPort(int port, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Asked before the port, so a program that dies during startup ends the wait at once
        // instead of using up the time-out.
        if (!running())
            return false;
        if (portAccepts(port))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

int PeerProcess::stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0)
        return m_exitStatus;
    int status = 0;
    ::kill(m_pid, SIGTERM);
    if (!reapBefore(m_pid, Clock::now() + grace, status)) {
        ::kill(m_pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait needs no deadline; only an interrupted
        // call is repeated.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_exitStatus = exitStatusOf(status);
    m_pid = -1;
    return m_exitStatus;
}

// Failures to start are told through the output text, with exitStatus left at -1 and timedOut
// false.
PeerProcess::Completion PeerProcess::runToCompletion(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds timeout,
                                                     const fs::path& workingDir) {
    Completion completion;
    const std::string program = argv.empty() ? std::string() : findProgram(argv.front());
    if (program.empty()) {
        completion.output = (argv.empty() ? std::string("no program") : argv.front()) + " not found";
        return completion;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        completion.output = std::string("pipe: ") + errorText(errno);
        return completion;
    }
    std::string error;
    // The parent's copy of the write end is closed right after this; while it stayed open, the
    // read below would never see the end of the output.
    const pid_t pid = spawn(program, argv, workingDir, pipeFds[1], error);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        completion.output = error;
        return completion;
    }

    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        // Recomputed each round so that output does not extend the limit: with a time-out of 1000
        // ms and output arriving after 300 ms, the next poll waits at most about 700 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            completion.timedOut = true;
            break;
        }
        pollfd ready{pipeFds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            continue; // the deadline check above ends the loop
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // end of output: the program closed its streams
        completion.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);

    int status = 0;
    // Closing its streams does not mean the program has ended, so it gets what is left of the same
    // deadline to exit before it is killed. Output read until then is still returned.
    if (completion.timedOut || !reapBefore(pid, deadline, status)) {
        completion.timedOut = true;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return completion;
    }
    completion.exitStatus = exitStatusOf(status);
    return completion;
}

bool portAccepts(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The probe is a real connection, so the program listening there sees a client that connects
    // and leaves without sending anything.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

int freeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 lets the system choose; getsockname then tells the number, in network byte
    // order.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

LoopbackListener::LoopbackListener()
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is set only when every step succeeded, so listening() is false after any failure.
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(m_fd, 8) == 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    for (const int client : m_clients)
        ::close(client);
    if (m_fd >= 0)
        ::close(m_fd);
}

int LoopbackListener::acceptPending() {
    int count = 0;
    // The listening socket is non-blocking, so accept4 fails as soon as no connection is pending,
    // which ends the loop.
    for (int client; (client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
        m_clients.push_back(client);
    return count;
}

} // namespace testsupport
