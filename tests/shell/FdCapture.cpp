/*
 * Swaps a descriptor for an unnamed temporary file with dup2 and swaps it back in finish(), which
 * the destructor calls if the test did not.
 */
#include "FdCapture.h"

#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace {

void flushEverything() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

} // namespace

FdCapture::FdCapture(int fd) : m_fd(fd) {
    m_file = std::tmpfile();
    if (!m_file)
        throw std::runtime_error("no temporary file");
    // Text buffered before the capture belongs to the old target, so it must leave the buffers
    // first.
    flushEverything();
    m_saved = ::dup(m_fd);
    ::dup2(::fileno(m_file), m_fd);
}

FdCapture::~FdCapture() {
    if (m_file)
        finish();
}

std::string FdCapture::finish() {
    if (!m_file)
        return {};
    // Output still buffered must reach the temporary file before the descriptor moves back.
    flushEverything();
    ::dup2(m_saved, m_fd);
    ::close(m_saved);
    std::string text;
    std::rewind(m_file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
        text.append(buffer, n);
    std::fclose(m_file);
    m_file = nullptr;
    return text;
}
