// A program a test or a benchmark starts and stops itself (a DICOM peer such as Orthanc or
// dcmqrscp, or a one-shot tool such as storescu), its standard output and error captured to a
// file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class PeerProcess {
public:
    struct Completion {
        int exitStatus = -1; // -1: did not exit by itself in time, or could not be started
        bool timedOut = false;
        std::string output; // standard output and error, interleaved
    };

    PeerProcess() = default;
    // Stops the program when it still runs.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv[0] (looked up on PATH unless it holds a '/') in workingDir with standard
    // output and error appended to outputFile. False, with the reason in error(), when the
    // program is not found or the process could not be created. The child is killed should
    // the starting thread die, so a crashed test leaves no peer behind: start peers from the
    // thread that runs the tests.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
               const std::filesystem::path& outputFile);
    bool running();
    pid_t pid() const { return m_pid; }
    const std::string& error() const { return m_error; }
    // What the program wrote so far.
    std::string output() const;

    // True once 127.0.0.1:port accepts a connection; false when the time-out passes first or
    // the program exits meanwhile.
    bool waitForPort(int port, std::chrono::milliseconds timeout);

    // True once the program has ended by itself; false when the time-out passes first.
    bool waitForExit(std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL when the program has not ended within grace; reaps it. Returns
    // the exit status, or -1 when it ended by a signal or was not running.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    // Runs a program to its end (killed after the time-out), capturing its output.
    static Completion runToCompletion(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                      const std::filesystem::path& workingDir = {});

    // The full path of a program on PATH (or the argument itself when it holds a '/' and is
    // executable); empty when there is none.
    static std::string findProgram(const std::string& name);

private:
    pid_t m_pid = -1;
    int m_exitStatus = -1;
    std::filesystem::path m_outputFile;
    std::string m_error;
};

// True when a connection to 127.0.0.1:port is accepted now.
bool portAccepts(int port);

// A TCP port of 127.0.0.1 that was free a moment ago: bound to port 0, read, closed.
// 0 when no socket could be bound.
int freeTcpPort();

// A non-blocking TCP socket listening on 127.0.0.1 at a port of the system's choice that
// never answers: the kernel completes connections from its backlog, so a caller connects and
// then hears nothing. Closed, with what it accepted, by the destructor.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return m_port != 0; }
    int port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }
    int socket() const { return m_fd; }
    // Connections made since the last call, accepted and kept open so that their callers keep
    // waiting.
    int acceptPending();

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_clients;
};

} // namespace testsupport
