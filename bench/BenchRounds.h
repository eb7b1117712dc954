// The times of one measurement over several rounds. The best round is the
// one the shared machine disturbed least; the spread shows how much it did.
#pragma once

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <utility>

class BenchRounds {
public:
    void add(double seconds) {
        m_best = std::min(m_best, seconds);
        m_worst = std::max(m_worst, seconds);
        ++m_count;
    }
    double best() const { return m_best; }
    // Worst over best, minus one; 0 for a single round.
    double spread() const { return m_count > 1 && m_best > 0 ? m_worst / m_best - 1 : 0; }

private:
    double m_best = 1e30;
    double m_worst = 0;
    int m_count = 0;
};

// One line with the spread of each measurement; above 10% its ratios say
// more about the machine than about the code.
inline void printSpread(std::initializer_list<std::pair<const char*, const BenchRounds*>> measured) {
    std::printf("round spread (worst/best - 1):");
    bool noisy = false;
    const char* separator = " ";
    for (const auto& [name, rounds] : measured) {
        std::printf("%s%s %.0f%%", separator, name, 100 * rounds->spread());
        separator = ", ";
        noisy = noisy || rounds->spread() > 0.10;
    }
    std::printf("%s\n", noisy ? "  (machine busy: ratios uncertain)" : "");
}
