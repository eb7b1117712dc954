// The progress line of long velora-cli work on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

class ProgressLine {
public:
    // Shown only when standard error is a terminal and not quiet.
    ProgressLine(std::string what, std::size_t total, bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(std::size_t done);
    // Clears the line, so that a message can follow on its own line.
    void finish();

private:
    std::string m_what;
    std::size_t m_total;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDrawn;
};
