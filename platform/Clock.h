// The monotonic clock: tick counts for time-outs, nanoseconds for measuring.
#pragma once

#include <cstdint>

namespace zarn::platform {

// Milliseconds since an arbitrary fixed point; never goes backwards.
std::uint64_t TickCountMs();
// Nanoseconds on the same clock, for timing work.
std::int64_t MonotonicNs();
void SleepMs(std::uint32_t ms);

}  // namespace zarn::platform
