// Runs one piece of work per index on a few threads, this one among them,
// and returns when every index is done.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

// Calls work(index, thread) once for every index in [0, count): thread t
// (0 is the caller's) takes the indexes t, t + threads, … so that large and
// small pieces mix, and may keep per-thread state by its number. At most
// `threads` threads, never more than there are indexes. What a call throws
// is rethrown here after every thread has ended (the first thread's first).
// A thread that cannot be started leaves its indexes to the caller's.
template <typename Work> void ParallelFor(std::size_t count, unsigned threads, Work&& work) {
    const auto used = static_cast<unsigned>(std::clamp<std::size_t>(count, 1, std::max(threads, 1u)));
    std::vector<std::exception_ptr> failures(used);
    auto run = [&](unsigned t) {
        try {
            for (std::size_t i = t; i < count; i += used)
                work(i, t);
        } catch (...) {
            failures[t] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(used - 1);
    try {
        for (unsigned t = 1; t < used; ++t)
            helpers.emplace_back(run, t);
    } catch (...) {
        for (auto t = static_cast<unsigned>(helpers.size() + 1); t < used; ++t)
            run(t);
    }
    run(0);
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
