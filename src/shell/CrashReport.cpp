#include "shell/CrashReport.h"

#include "shell/Log.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The crash line of the log, unchanged since the first release (log readers look for it); the
// message box shows string 104.
constexpr const char* kCrashLogLine = "Velora encountered a unexpected error, quit...";
// Room for the handler's frames, sanitizer-instrumented ones included.
constexpr std::size_t kAltStackSize = std::size_t{256} * 1024;
// x86 page-fault error code: bit 1 set for a write access.
constexpr int kPageFaultTrap = 14;
constexpr unsigned long kPageFaultWrite = 0x2;

// Everything the handler needs, settled by InstallCrashHandler so that the handler neither
// allocates nor looks anything up.
char messageProgram[PATH_MAX];
char messageOption[64];
char messageText[512];
char logFolderPath[PATH_MAX];
long utcOffsetSeconds = 0;
std::atomic_flag reporting = ATOMIC_FLAG_INIT;
char reportText[crashReportCapacity];

// A bounded appender of text and fixed-width hex, in place of snprintf.
class TextBuffer {
public:
    TextBuffer(char* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(capacity) {
        if (m_capacity > 0)
            m_buffer[0] = '\0';
    }
    TextBuffer& text(const char* text) {
        while (text && *text)
            put(*text++);
        return *this;
    }
    TextBuffer& hex(std::uint64_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            put("0123456789abcdef"[(value >> shift) & 0xF]);
        return *this;
    }
    TextBuffer& decimal(unsigned value, int digits) {
        char reversed[16];
        int count = 0;
        do {
            reversed[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while ((value != 0 || count < digits) && count < static_cast<int>(sizeof reversed));
        while (count > 0)
            put(reversed[--count]);
        return *this;
    }
    std::size_t size() const { return m_size; }

private:
    void put(char c) {
        if (m_size + 1 >= m_capacity)
            return;
        m_buffer[m_size++] = c;
        m_buffer[m_size] = '\0';
    }

    char* m_buffer;
    std::size_t m_capacity;
    std::size_t m_size = 0;
};

void copyText(char* target, std::size_t capacity, const char* text) {
    TextBuffer(target, capacity).text(text);
}

struct CivilTime {
    unsigned year, month, day, hour, minute, second;
};

// Howard Hinnant's days-to-civil algorithm: localtime_r may lock and read the zone files.
CivilTime civilTime(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    CivilTime t{};
    t.year = static_cast<unsigned>(year);
    t.month = static_cast<unsigned>(month);
    t.day = static_cast<unsigned>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest / 60 % 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

void writeAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void writeAll(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

// The day's file in the captured log folder, creating the folders on the way; -1 on failure.
int openDaysFile(const CivilTime& now) {
    char path[PATH_MAX + 64] = "";
    TextBuffer folder(path, sizeof path);
    folder.text(logFolderPath);
    for (char* slash = std::strchr(path + 1, '/'); slash; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        ::mkdir(path, 0777);
        *slash = '/';
    }
    TextBuffer(path + folder.size(), sizeof path - folder.size())
        .decimal(now.year, 4)
        .text("_")
        .decimal(now.month, 2)
        .text("_")
        .decimal(now.day, 2)
        .text("_Velora.log");
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

CrashReport describe(int signal, const siginfo_t* info, const ucontext_t* context) {
    CrashReport report;
    report.code = CrashExceptionCode(signal, info->si_code);
    // Signals sent by a process carry no fault address, and their si_addr is the sender's pid.
    const bool sent = info->si_code <= 0;
    if (!sent && (signal == SIGSEGV || signal == SIGBUS))
        report.accessAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
#if defined(__x86_64__)
    const greg_t* r = context->uc_mcontext.gregs;
    report.rax = static_cast<std::uint64_t>(r[REG_RAX]);
    report.rbx = static_cast<std::uint64_t>(r[REG_RBX]);
    report.rcx = static_cast<std::uint64_t>(r[REG_RCX]);
    report.rdx = static_cast<std::uint64_t>(r[REG_RDX]);
    report.rsi = static_cast<std::uint64_t>(r[REG_RSI]);
    report.rdi = static_cast<std::uint64_t>(r[REG_RDI]);
    report.rbp = static_cast<std::uint64_t>(r[REG_RBP]);
    report.rsp = static_cast<std::uint64_t>(r[REG_RSP]);
    report.rip = static_cast<std::uint64_t>(r[REG_RIP]);
    report.eflags = static_cast<std::uint32_t>(r[REG_EFL]);
    // CSGSFS packs cs, gs, fs and (since Linux 4.6, else 0) ss in 16 bits each. The 64-bit
    // frame keeps no DS and ES; they are unchanged by the signal, so the handler reads its own.
    const auto segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
    report.cs = static_cast<std::uint16_t>(segments);
    report.gs = static_cast<std::uint16_t>(segments >> 16);
    report.fs = static_cast<std::uint16_t>(segments >> 32);
    report.ss = static_cast<std::uint16_t>(segments >> 48);
    std::uint16_t ds = 0;
    std::uint16_t es = 0;
    asm volatile("mov %%ds, %0" : "=r"(ds));
    asm volatile("mov %%es, %0" : "=r"(es));
    report.ds = ds;
    report.es = es;
    report.address = report.rip;
    if (!sent && signal == SIGSEGV) {
        // A general-protection fault (a non-canonical address) has no page-fault error code.
        const bool write = r[REG_TRAPNO] == kPageFaultTrap &&
                           (static_cast<unsigned long>(r[REG_ERR]) & kPageFaultWrite) != 0;
        report.accessType = write ? "write" : "read";
    }
#else
    (void)context;
    if (!sent && signal == SIGSEGV)
        report.accessType = "read";
#endif
    return report;
}

// The message comes from a fresh process: this one may hold any lock, the allocator's and the
// window toolkit's among them.
void showMessage() {
    if (messageProgram[0] == '\0')
        return;
    // _Fork runs no fork handlers, which may take locks the crashed thread holds.
    const pid_t child = ::_Fork();
    if (child == 0) {
        // A fault before the exec must not reach the handler: it would find the report taken
        // and pause for ever.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (const int signal : kCrashSignals)
            ::sigaction(signal, &fallback, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        char* const argv[] = {messageProgram, messageOption, nullptr};
        ::execv(messageProgram, argv);
        ::_exit(127);
    }
    if (child < 0)
        return;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void onCrash(int signal, siginfo_t* info, void* context) {
    // A second thread faulting meanwhile waits for the first to end the process.
    if (reporting.test_and_set()) {
        for (;;)
            ::pause();
    }
    const CrashReport report = describe(signal, info, static_cast<const ucontext_t*>(context));
    FormatCrashReport(report, reportText, sizeof reportText);

    const CivilTime now = civilTime(static_cast<long long>(std::time(nullptr)) + utcOffsetSeconds);
    char stamp[32];
    TextBuffer(stamp, sizeof stamp)
        .text("[")
        .decimal(now.month, 2)
        .text("/")
        .decimal(now.day, 2)
        .text("/")
        .decimal(now.year, 4)
        .text(" ")
        .decimal(now.hour, 2)
        .text(":")
        .decimal(now.minute, 2)
        .text(":")
        .decimal(now.second, 2)
        .text("]");

    int fd = logFileDescriptor();
    const bool ownDescriptor = fd < 0;
    if (ownDescriptor)
        fd = openDaysFile(now);
    const int target = fd >= 0 ? fd : STDERR_FILENO;
    writeAll(target, "\n");
    writeAll(target, stamp);
    writeAll(target, messageText);
    writeAll(target, "\n");
    writeAll(target, stamp);
    writeAll(target, reportText);
    if (ownDescriptor && fd >= 0)
        ::close(fd);

    showMessage();

    // The signal stays blocked until the handler returns; then the default action ends the
    // process with it, as if no handler had been there.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

} // namespace

std::uint32_t CrashExceptionCode(int signal, int signalCode) {
    switch (signal) {
    case SIGSEGV:
        return 0xC0000005;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV:
            return 0xC0000094;
        case FPE_INTOVF:
            return 0xC0000095;
        case FPE_FLTDIV:
            return 0xC000008E;
        case FPE_FLTOVF:
            return 0xC0000091;
        case FPE_FLTUND:
            return 0xC0000093;
        case FPE_FLTRES:
            return 0xC000008F;
        case FPE_FLTSUB:
            return 0xC000008C;
        default:
            return 0xC0000090;
        }
    case SIGILL:
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGABRT:
        return 0x40000015;
    default:
        return 0xC0000000u | static_cast<std::uint32_t>(signal);
    }
}

std::size_t FormatCrashReport(const CrashReport& r, char* buffer, std::size_t capacity) {
    TextBuffer out(buffer, capacity);
    out.text("Exception      : ").hex(r.code, 8).text("\r\n");
    out.text("Address        : ").hex(r.address, 16).text("\r\n");
    out.text("Access Type    : ").text(r.accessType).text("\r\n");
    out.text("Access Address : ").hex(r.accessAddress, 16).text("\r\n");
    out.text("\r\n");
    out.text("Registers      : RAX=").hex(r.rax, 16).text(" CS=").hex(r.cs, 4);
    out.text(" RIP=").hex(r.rip, 16).text(" EFLGS=").hex(r.eflags, 8).text("\r\n");
    out.text("               : RBX=").hex(r.rbx, 16).text(" SS=").hex(r.ss, 4);
    out.text(" RSP=").hex(r.rsp, 16).text(" RBP=").hex(r.rbp, 16).text("\r\n");
    out.text("               : RCX=").hex(r.rcx, 16).text(" DS=").hex(r.ds, 4);
    out.text(" RSI=").hex(r.rsi, 16).text(" FS=").hex(r.fs, 4).text("\r\n");
    out.text("               : RDX=").hex(r.rdx, 16).text(" ES=").hex(r.es, 4);
    out.text(" RDI=").hex(r.rdi, 16).text(" GS=").hex(r.gs, 4).text("\r\n");
    out.text("\r\n");
    return out.size();
}

bool InstallCrashHandler(const char* program) {
    try {
        copyText(messageProgram, sizeof messageProgram, program);
        if (program && std::strlen(program) >= sizeof messageProgram)
            messageProgram[0] = '\0';
        copyText(messageOption, sizeof messageOption, kCrashMessageOption);
        copyText(messageText, sizeof messageText, kCrashLogLine);
        copyText(logFolderPath, sizeof logFolderPath, logFolder().c_str());
    } catch (...) {
        return false;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        utcOffsetSeconds = local.tm_gmtoff;

    // Owned by the thread for good; mapped rather than static so that a runtime that unmaps the
    // alternate stack of an ending thread takes nothing else with it.
    void* stack = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t alternate{};
        alternate.ss_sp = stack;
        alternate.ss_size = kAltStackSize;
        if (::sigaltstack(&alternate, nullptr) != 0)
            ::munmap(stack, kAltStackSize);
    }

    struct sigaction action {};
    action.sa_sigaction = onCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals)
        sigaddset(&action.sa_mask, signal);
    bool installed = true;
    for (const int signal : kCrashSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}
