/*
 * Keeps paths in a fixed static table whose atomic slot states let a signal handler read it
 * without a lock. Add claims a slot, Forget frees it and RemoveAll unlinks the active ones. While
 * CreateRegistered is at work the handler only sets a flag and returns; the last creation to end
 * acts on it.
 */
#include "workspace/TemporaryFiles.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int kSlots = 64;

// A slot's path is written while it is Claimed and read by the handler only
// while it is Active: no lock, no allocation on the handler's side.
enum SlotState : int { Free, Claimed, Active };

struct Slot {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};

Slot g_slots[kSlots];

// Files being made and not yet registered; an interrupt meanwhile waits for them.
std::atomic<int> g_creating{0};
std::atomic<bool> g_interrupted{false};

extern "C" void removeAndExit(int) {
    if (g_creating.load() > 0) {
        g_interrupted.store(true);
        return;
    }
    TemporaryFiles::RemoveAll();
    ::_exit(130);
}

} // namespace

int TemporaryFiles::Add(const std::string& path) {
    if (path.empty() || path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (g_slots[i].state.compare_exchange_strong(expected, Claimed)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            // Stored after the copy, so that the handler never unlinks a half-written path.
            g_slots[i].state.store(Active);
            return i;
        }
    }
    return -1;
}

int TemporaryFiles::CreateRegistered(std::string& pattern, int& handle) {
    g_creating.fetch_add(1);
    // mkstemp writes the final name into the pattern, so Add must come after it.
    const int fd = ::mkstemp(pattern.data());
    handle = fd >= 0 ? Add(pattern) : -1;
    // fetch_sub gives the count before it: with two creations running, the first to end sees 2 and
    // goes on, the second sees 1 and checks the flag.
    if (g_creating.fetch_sub(1) == 1 && g_interrupted.load()) {
        RemoveAll();
        ::_exit(130);
    }
    return fd;
}

void TemporaryFiles::Forget(int handle) {
    if (handle >= 0 && handle < kSlots)
        g_slots[handle].state.store(Free);
}

void TemporaryFiles::RemoveAll() {
    for (Slot& slot : g_slots)
        if (slot.state.load() == Active)
            ::unlink(slot.path);
}

void TemporaryFiles::RemoveOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = &removeAndExit;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

TemporaryFiles::Scoped::Scoped(std::string path) : m_path(std::move(path)), m_handle(Add(m_path)) {}

TemporaryFiles::Scoped::~Scoped() {
    ::unlink(m_path.c_str());
    // Comes after the unlink, so that an interrupt in between still finds the path registered.
    Forget(m_handle);
}
