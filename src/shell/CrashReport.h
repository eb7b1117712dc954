// The crash report an unhandled fault leaves in the log, and the signal handler that writes it
// and then has a fresh process show the crash message.
#pragma once

#include <cstddef>
#include <cstdint>

// Given to the message program as its only argument: that process shows the crash message and
// nothing else.
inline constexpr const char* kCrashMessageOption = "--velora-crash-message";

// The values of one report, named after its lines. Codes are those of the platform the report's
// format comes from, so that its readers' habits apply:
//   SIGSEGV                      0xC0000005 access violation
//   SIGBUS  BUS_ADRALN           0x80000002 misalignment, otherwise 0xC0000006 in-page error
//   SIGFPE  FPE_INTDIV 0xC0000094, FPE_INTOVF 0xC0000095, FPE_FLTDIV 0xC000008E,
//           FPE_FLTOVF 0xC0000091, FPE_FLTUND 0xC0000093, FPE_FLTRES 0xC000008F,
//           FPE_FLTSUB 0xC000008C, otherwise 0xC0000090 invalid operation
//   SIGILL  ILL_PRVOPC/ILL_PRVREG 0xC0000096 privileged instruction, otherwise 0xC000001D
//   SIGABRT                      0x40000015 fatal application exit
struct CrashReport {
    std::uint32_t code = 0;
    std::uint64_t address = 0; // of the faulting instruction
    // "read" or "write" for a faulting access; "NA" for other faults and for signals sent by
    // a process (kill, raise), which access nothing.
    const char* accessType = "NA";
    // si_addr of a faulting SIGSEGV or SIGBUS; otherwise 0.
    std::uint64_t accessAddress = 0;

    std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0, rip = 0;
    std::uint32_t eflags = 0;
    std::uint16_t cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
};

// The exception code of a signal and its si_code (see CrashReport).
std::uint32_t CrashExceptionCode(int signal, int signalCode);

// Writes the report's two blocks, each followed by "\r\n", into buffer and terminates it:
//   "Exception      : %.8x"  then Address, Access Type, Access Address, then the registers as
//   "Registers      : RAX=... CS=%.4x RIP=... EFLGS=%.8x" and the continuation lines
//   RBX/SS/RSP/RBP, RCX/DS/RSI/FS, RDX/ES/RDI/GS.
// Addresses and 64-bit registers take 16 hex digits. Async-signal-safe. Returns the length;
// a buffer shorter than crashReportCapacity gets a cut report.
inline constexpr std::size_t crashReportCapacity = 1024;
std::size_t FormatCrashReport(const CrashReport& report, char* buffer, std::size_t capacity);

// Installs the handler of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, on an alternate stack of
// the calling thread so that a stack overflow there still reports. Call it once, early, from the
// main thread; it replaces handlers installed before (a sanitizer's among them).
//
// On a fault the handler, with async-signal-safe calls only:
//  1. writes "\n", the timestamped line of string 104 and the timestamped report into the day's
//     log file: through logFileDescriptor() when writeLog has opened it, else by opening the
//     day's file in logFolder() (captured now) itself. Timestamps are local time from time() and
//     the UTC offset of this moment: a daylight-saving switch later in the run shifts them;
//  2. runs messageProgram with kCrashMessageOption in a new process and waits for it to end;
//  3. ends the process with the signal's default action.
//
// [in] messageProgram: path of the program that shows the message, copied; "/proc/self/exe"
//      runs this program again. Null or empty: no message.
// Returns false when a handler could not be installed.
bool InstallCrashHandler(const char* messageProgram);
