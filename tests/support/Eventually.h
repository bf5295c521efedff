// Waiting for a state that another thread or process brings about: asks again
// every few milliseconds instead of sleeping for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace zarn::test {

// True as soon as `holds()` is true, false when it is still false after
// `timeout`. Asks at least once, and once more at the end.
template <typename Predicate>
bool Eventually(Predicate&& holds, std::chrono::steady_clock::duration timeout = std::chrono::seconds(10),
                std::chrono::steady_clock::duration every = std::chrono::milliseconds(10)) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= giveUp) return holds();
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace zarn::test
