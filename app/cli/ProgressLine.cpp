// Redrawn at most a few times a second: a terminal is slower than the work.
#include "cli/ProgressLine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

// The last drawing time starts at the start time, so work that ends within 200 ms shows no
// intermediate line. m_lastDrawn copies m_start and must stay declared after it.
ProgressLine::ProgressLine(std::string what, std::size_t total, bool quiet)
    : m_what(std::move(what)), m_total(total), m_enabled(!quiet && ::isatty(2) == 1),
      m_start(std::chrono::steady_clock::now()), m_lastDrawn(m_start) {}

ProgressLine::~ProgressLine() {
    finish();
}

void ProgressLine::update(std::size_t done) {
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The last step is drawn even within the 200 ms.
    if (done < m_total && now - m_lastDrawn < std::chrono::milliseconds(200))
        return;
    m_lastDrawn = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    // With 300 of 1200 files done in 10 s the rate is 30 files/s, and 900 / 30 gives 30 s, shown
    // as 0:30.
    const long left = rate > 0 ? std::lround(static_cast<double>(m_total - done) / rate) : 0;
    std::fprintf(stderr, "\r%s: %zu / %zu files, %.0f files/s, %ld:%02ld left \033[K", m_what.c_str(), done,
                 m_total, rate, left / 60, left % 60);
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::finish() {
    // Makes a second call harmless, as when the destructor follows an explicit finish.
    if (!m_shown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}
