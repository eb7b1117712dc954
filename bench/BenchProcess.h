// What the benchmarks share to time work and to measure it in a process of
// its own: elapsed seconds, /proc/self/status fields, running a child.
#pragma once

#include <chrono>
#include <string>
#include <vector>

double seconds(std::chrono::steady_clock::time_point start);

// In kB, as /proc writes it; -1 when the line is missing.
long statusField(const char* field);

// Runs the program (found on PATH unless the name holds a '/') to its end; its
// exit status, or -1 when it did not start or ended by a signal. With output
// set, its standard output lands there.
int runProcess(const std::vector<std::string>& arguments, std::string* output = nullptr);

// True when an executable of that name lies in a folder of PATH.
bool onPath(const char* program);
