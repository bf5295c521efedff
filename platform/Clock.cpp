/*
 * Reads the steady clock, which setting the system time does not move; a sleep blocks only the
 * calling thread.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace zarn::platform {

std::uint64_t TickCountMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast rounds toward zero: 1,999,999 ns reads as 1 ms.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::int64_t MonotonicNs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace zarn::platform
