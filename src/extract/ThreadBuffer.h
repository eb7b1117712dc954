// The buffer a thread reads files into, reused from one file to the next so
// that a pool of loaders neither allocates nor gives back memory per file
// (giving back a large block unmaps it, which stops every thread of the
// process). One user at a time: a second one meanwhile gets its own.
#pragma once

#include <cstddef>
#include <vector>

class ThreadBuffer {
public:
    ThreadBuffer() : m_reusing(!inUse()) {
        if (m_reusing)
            inUse() = true;
    }
    ~ThreadBuffer() {
        if (m_reusing)
            inUse() = false;
    }
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;

    // A buffer of at least size bytes: the thread's own up to reuseLimit.
    std::vector<unsigned char>& Get(std::size_t size, std::size_t reuseLimit) {
        std::vector<unsigned char>& buffer = m_reusing && size <= reuseLimit ? reused() : m_own;
        if (buffer.size() < size)
            buffer.resize(size);
        return buffer;
    }

private:
    static std::vector<unsigned char>& reused() {
        thread_local std::vector<unsigned char> buffer;
        return buffer;
    }
    static bool& inUse() {
        thread_local bool used = false;
        return used;
    }

    bool m_reusing;
    std::vector<unsigned char> m_own;
};
