/*
 * Tests the crash report at two levels: FormatCrashReport directly on a filled-in report, and the
 * whole handler by letting a separate probe process fault. The fault has to happen in a child
 * because it ends the process. For this runProbe copies the probe into a scratch folder, starts it
 * with a fixed time zone and collects its signal and output; probeLogFile then finds the log it
 * left. Addresses and times differ from run to run, so readFields matches the log against a
 * template and hands back the variable fields, which the test compares with each other and with
 * the clock.
 */
#include "shell/CrashReport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; the headers do so only under certain
// feature macros.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The probe runs five and a half hours east of UTC, so that a timestamp taken in UTC, or
// with the test machine's own zone, shows.
constexpr const char* kProbeZone = "TZ=XST-5:30";
// POSIX zone strings count westward, so "-5:30" lies east of UTC. The offset is 18000 + 1800 =
// 19800 seconds, added to UTC to get the probe's local time.
constexpr long kProbeUtcOffset = 5 * 3600 + 30 * 60;

// ended stays false when the fork failed or the probe had to be killed at the deadline. Check it
// before signal, since 0 there would otherwise look like a normal exit.
struct ProbeRun {
    bool ended = false;
    int signal = 0; // the signal that ended it; 0 when it exited
    std::string output;
};

// Runs the probe copied into folder (so that its Log/ goes there) and waits for its end.
ProbeRun runProbe(const fs::path& folder, const std::vector<std::string>& args) {
    const fs::path probe = folder / "crash_probe";
    fs::copy_file(VELORA_CRASH_PROBE, probe, fs::copy_options::overwrite_existing);
    const fs::path outputFile = folder / "probe-output";

    std::vector<std::string> argv{probe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // execve wants arrays of char pointers closed by a null. These point into the strings of argv,
    // which must not be changed or go away before the child has started.
    std::vector<char*> argp;
    argp.reserve(argv.size() + 1);
    for (std::string& arg : argv)
        argp.push_back(arg.data());
    argp.push_back(nullptr);
    // The inherited TZ is dropped rather than left beside the new one, because with two entries of
    // the same name it is not certain which one the child reads.
    std::vector<std::string> environment{kProbeZone};
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "TZ=", 3) != 0)
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Close-on-exec applies to this descriptor only. The copies that dup2 makes on standard output
    // and error don't inherit the flag and stay open in the probe.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    // All strings and arrays are built before this point, so the child only makes plain system
    // calls between fork and execve. Allocating there could hang on a lock that another thread
    // held at the moment of the fork.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If the parent was already
        // gone by then, the child has a new parent, and the number saved before the fork shows it.
        if (::getppid() != parent)
            ::_exit(127);
        // The probe crashes on purpose, so no core files should be left behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ProbeRun run;
    if (pid < 0)
        return run;
    int status = 0;
    // The steady clock keeps the limit at 60 seconds even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        // WNOHANG returns 0 at once while the probe still runs, which leaves room for the deadline
        // check and a 10 ms pause in each round.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The child was killed and then waited for, so no zombie remains. The output so far is
            // still returned to explain the failure, with ended left false.
            run.output = testsupport::readFile(outputFile);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.ended = true;
    // WTERMSIG has a meaning only when a signal ended the process. An exit code, such as 127 after
    // a failed execve, is not passed on and gives signal 0.
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.output = testsupport::readFile(outputFile);
    return run;
}

// The one day's log file of the probe's Log folder.
fs::path probeLogFile(const fs::path& folder) {
    // Stays empty when the Log folder doesn't exist: the error code overload then yields no
    // entries instead of throwing. Callers can test for an empty path.
    fs::path found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / "Log", ec))
        found = entry.path();
    return found;
}

// "[mm/dd/yyyy hh:mm:ss]" as seconds since the epoch, reading the fields as UTC.
std::time_t stampSeconds(const std::string& stamp, std::tm& fields) {
    fields = {};
    std::sscanf(stamp.c_str(), "[%d/%d/%d %d:%d:%d]", &fields.tm_mon, &fields.tm_mday, &fields.tm_year,
                &fields.tm_hour, &fields.tm_min, &fields.tm_sec);
    // tm counts months from 0 and years from 1900. "[01/02/1970 00:00:00]" becomes month 0, day 2,
    // year 70, and timegm turns that into 86400.
    fields.tm_mon -= 1;
    fields.tm_year -= 1900;
    // timegm may rewrite the structure it is given, so it gets a copy and the caller keeps the
    // fields as they were read.
    std::tm copy = fields;
    return ::timegm(&copy);
}

// In a shape 'x' takes one lower-case hex digit, '9' one decimal digit, and other characters stand
// for themselves. "00ff" fits "xxxx", while "00FF" and "0ff" don't. The casts are needed because
// the character functions are undefined for negative values.
bool fitsShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool fits = shape[i] == 'x' ? std::isxdigit(static_cast<unsigned char>(text[i])) &&
                                                !std::isupper(static_cast<unsigned char>(text[i]))
                          : shape[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                            : text[i] == shape[i];
        if (!fits)
            return false;
    }
    return true;
}

// Reads text against a template in which {stamp} stands for "[mm/dd/yyyy hh:mm:ss]" and
// {hex4}, {hex8}, {hex16} for lower-case hex fields; the fields in order, none when it differs.
std::optional<std::vector<std::string>> readFields(const std::string& text, const std::string& templ) {
    // These names are the only ones a template may use; at() throws for others, so a typing error
    // in a template doesn't pass as a mismatch.
    const std::map<std::string, std::string> shapes{{"stamp", "[99/99/9999 99:99:99]"},
                                                    {"hex4", "xxxx"},
                                                    {"hex8", "xxxxxxxx"},
                                                    {"hex16", std::string(16, 'x')}};
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t i = 0; i < templ.size();) {
        if (templ[i] != '{') {
            if (at >= text.size() || text[at] != templ[i])
                return std::nullopt;
            ++at;
            ++i;
            continue;
        }
        const std::size_t close = templ.find('}', i);
        const std::string& shape = shapes.at(templ.substr(i + 1, close - i - 1));
        // at can't go past the end of text, since it moves only over characters already matched.
        // If too little text is left, the field comes out shorter than its shape and fitsShape
        // turns it down.
        const std::string field = text.substr(at, shape.size());
        if (!fitsShape(field, shape))
            return std::nullopt;
        fields.push_back(field);
        at += shape.size();
        i = close + 1;
    }
    // Text left over after the template counts as a difference, so a report written twice would
    // not go unnoticed.
    if (at != text.size())
        return std::nullopt;
    return fields;
}

} // namespace

TEST(CrashReportTest, FormatsBothBlocksWithFullWidthRegisters) {
    CrashReport report;
    report.code = 0xC0000005;
    report.address = 0x00005555deadbeefULL;
    report.accessType = "write";
    report.accessAddress = 0;
    // Short values such as 0x1 and full ones such as RDX show that the width is fixed: 16 digits
    // for the general registers, 8 for the flags and 4 for the segments.
    report.rax = 0x1;
    report.rbx = 0x1122334455667788ULL;
    report.rcx = 0xabc;
    report.rdx = 0xffffffffffffffffULL;
    report.rsi = 0x10;
    report.rdi = 0x20;
    report.rbp = 0x7ffc00001000ULL;
    report.rsp = 0x7ffc00000ff0ULL;
    report.rip = 0x00005555deadbeefULL;
    report.eflags = 0x10246;
    report.cs = 0x33;
    report.ss = 0x2b;
    report.ds = 0;
    report.es = 0;
    report.fs = 0;
    report.gs = 0;
    char text[crashReportCapacity];
    const std::size_t size = FormatCrashReport(report, text, sizeof text);
    const std::string expected =
        "Exception      : c0000005\r\n"
        "Address        : 00005555deadbeef\r\n"
        "Access Type    : write\r\n"
        "Access Address : 0000000000000000\r\n"
        "\r\n"
        "Registers      : RAX=0000000000000001 CS=0033 RIP=00005555deadbeef EFLGS=00010246\r\n"
        "               : RBX=1122334455667788 SS=002b RSP=00007ffc00000ff0 RBP=00007ffc00001000\r\n"
        "               : RCX=0000000000000abc DS=0000 RSI=0000000000000010 FS=0000\r\n"
        "               : RDX=ffffffffffffffff ES=0000 RDI=0000000000000020 GS=0000\r\n"
        "\r\n";
    EXPECT_EQ(std::string(text), expected);
    // The returned size leaves out the terminating null.
    EXPECT_EQ(size, expected.size());

    // A short buffer gets the report cut, still terminated.
    char shortText[20];
    // With 20 bytes there is room for 19 characters, ending in "c0", and the null. The result is
    // the number of characters written, not the length the whole report would have had.
    EXPECT_EQ(FormatCrashReport(report, shortText, sizeof shortText), sizeof shortText - 1);
    EXPECT_EQ(std::string(shortText), expected.substr(0, sizeof shortText - 1));
}

TEST(CrashReportTest, FaultsLeaveTheMessageAndTheReportInTheLogThenEndByTheirSignal) {
    struct FaultCase {
        const char* fault;
        const char* logging;
        int signal;
        const char* code;
        const char* accessType;
        std::optional<std::uint64_t> accessAddress; // none: not predictable
    };
    // Both logging modes appear because the report reaches the file by two ways: through the log
    // that is already open, or through one the handler opens itself. Faults that aren't memory
    // accesses give "NA" and address 0.
    const FaultCase cases[] = {
        {"write-null", "log-later", SIGSEGV, "c0000005", "write", 0},
        {"write-null", "log-first", SIGSEGV, "c0000005", "write", 0},
        {"read-null", "log-first", SIGSEGV, "c0000005", "read", 0},
        {"divide-zero", "log-later", SIGFPE, "c0000094", "NA", 0},
        {"divide-zero", "log-first", SIGFPE, "c0000094", "NA", 0},
        {"abort", "log-first", SIGABRT, "40000015", "NA", 0},
        // Runs the handler on the alternate stack; the access is the guard page below the stack.
        {"stack-overflow", "log-later", SIGSEGV, "c0000005", "write", std::nullopt},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.logging);
        testsupport::ScratchDir dir;
        // Writes its arguments after a pause: a crashed process that did not wait for it would
        // be gone before the file is there.
        const fs::path message = dir / "message";
        testsupport::writeFile(message, "#!/bin/sh\nsleep 0.3\necho \"$@\" > \"" +
                                            (dir / "message-args").string() + "\"\n");
        fs::permissions(message, fs::perms::owner_all);

        // The two times enclose the whole run and give the range in which the logged stamp has to
        // lie.
        const std::time_t before = std::time(nullptr);
        const ProbeRun run = runProbe(dir.path(), {c.fault, c.logging, message.string()});
        const std::time_t after = std::time(nullptr);
        ASSERT_TRUE(run.ended) << run.output;
        EXPECT_EQ(run.signal, c.signal) << run.output;
        // The script echoes its arguments, so this shows that the message program got exactly one,
        // and that the probe was still waiting after the pause.
        EXPECT_EQ(testsupport::readFile(dir / "message-args"), std::string(kCrashMessageOption) + "\n");

        const fs::path logFile = probeLogFile(dir.path());
        ASSERT_FALSE(logFile.empty()) << run.output;
        const std::string log = testsupport::readFile(logFile);
        const bool logFirst = std::strcmp(c.logging, "log-first") == 0;
        // In log-first mode the probe's own line comes first and adds a stamp field. The message
        // begins with an empty line in both modes, even in a new file.
        const std::string templ = std::string(logFirst ? "{stamp}probe started\n" : "") +
                                  "\n{stamp}Velora encountered a unexpected error, quit...\n"
                                  "{stamp}Exception      : " +
                                  c.code +
                                  "\r\n"
                                  "Address        : {hex16}\r\n"
                                  "Access Type    : " +
                                  c.accessType +
                                  "\r\n"
                                  "Access Address : {hex16}\r\n"
                                  "\r\n"
                                  "Registers      : RAX={hex16} CS={hex4} RIP={hex16} EFLGS={hex8}\r\n"
                                  "               : RBX={hex16} SS={hex4} RSP={hex16} RBP={hex16}\r\n"
                                  "               : RCX={hex16} DS={hex4} RSI={hex16} FS={hex4}\r\n"
                                  "               : RDX={hex16} ES={hex4} RDI={hex16} GS={hex4}\r\n"
                                  "\r\n";
        const auto read = readFields(log, templ);
        ASSERT_TRUE(read) << log;
        // Skips the stamp of the probe's own line in log-first mode, so that the numbers below
        // mean the same field in both modes.
        const std::vector<std::string> f(read->begin() + (logFirst ? 1 : 0), read->end());
        // f: 0 message stamp, 1 report stamp, 2 address, 3 access address, 4 RAX, 5 CS, 6 RIP,
        // 7 EFLGS, 8 RBX, 9 SS, 10 RSP.
        EXPECT_EQ(f[2], f[6]) << "the address is the faulting instruction's";
        EXPECT_NE(f[2], std::string(16, '0'));
        if (c.accessAddress)
            EXPECT_EQ(std::stoull(f[3], nullptr, 16), *c.accessAddress);
        else
            EXPECT_NE(f[3], std::string(16, '0'));
        EXPECT_NE(f[10], std::string(16, '0')) << "RSP";
        EXPECT_NE(f[5], "0000") << "CS";
        EXPECT_EQ(f[0], f[1]);

        std::tm fields{};
        // The stamp holds local time but is read as UTC, so the result lies 19800 seconds above
        // the real time. A stamp written in UTC would be that much too low and fall below the
        // lower bound, which allows only one second of slack.
        const std::time_t logged = stampSeconds(f[1], fields);
        EXPECT_GE(logged, before + kProbeUtcOffset - 1) << f[1];
        EXPECT_LE(logged, after + kProbeUtcOffset + 1) << f[1];
        char name[32];
        // The name is built from the date in the stamp itself, so the test also holds when the
        // probe's day differs from that of the test machine. It takes 21 characters and fits the
        // buffer.
        std::strftime(name, sizeof name, "%Y_%m_%d_Velora.log", &fields);
        EXPECT_EQ(logFile.filename().string(), name)
            << "the day's file is named after the probe's local date";
    }
}

TEST(CrashReportTest, WithoutAMessageProgramTheReportStillReachesTheLog) {
    testsupport::ScratchDir dir;
    // The probe turns "-" into a null message program, so the handler is installed with nothing to
    // start. The fault must still be logged and end the process by its own signal.
    const ProbeRun run = runProbe(dir.path(), {"write-null", "log-later", "-"});
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.signal, SIGSEGV);
    const std::string log = testsupport::readFile(probeLogFile(dir.path()));
    // Looks only for the two access lines, as the full layout is matched in the test above. If no
    // log file was made, the text searched doesn't hold them and the check fails.
    EXPECT_NE(log.find("Access Type    : write\r\nAccess Address : 0000000000000000\r\n"), std::string::npos)
        << log;
}
