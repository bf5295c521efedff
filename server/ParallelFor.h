// The publisher's one way to spread work over the machine's cores: items taken
// in turn by a few threads, each result written to its own slot by the work.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace zarn::server {

// Runs work(0) .. work(count - 1) on up to `threads` threads; false when any
// of them returned false (the rest may then be skipped).
template <typename Work>
bool ParallelFor(std::size_t count, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    auto run = [&] {
        for (std::size_t i = next++; i < count && ok; i = next++)
            if (!work(i)) ok = false;
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t) pool.emplace_back(run);
    run();
    pool.clear();
    return ok;
}

}  // namespace zarn::server
