// The line of a measurement with a goal. bench/run collects every line that
// holds "(goal " for its summary, so keep that shape.
#pragma once

#include <cstdio>

// "label: value (goal <= goal) OK" or MISSED; true when the goal is met.
inline bool printAtMost(const char* label, double value, double goal) {
    const bool ok = value <= goal;
    std::printf("%s: %.3f (goal <= %.2f) %s\n", label, value, goal, ok ? "OK" : "MISSED");
    return ok;
}

// The same for goals that are lower bounds.
inline bool printAtLeast(const char* label, double value, double goal, const char* condition = "") {
    const bool ok = value >= goal;
    std::printf("%s: %.3f (goal >= %.2f%s) %s\n", label, value, goal, condition, ok ? "OK" : "MISSED");
    return ok;
}
