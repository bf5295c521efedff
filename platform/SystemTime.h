// The wall clock, counted the way the game's launch number expects it.
#pragma once

#include <cstdint>

namespace zarn::platform {

// 100-nanosecond intervals since 1601-01-01 00:00 UTC (a "file time"), from the
// system's real-time clock; independent of the time zone.
std::int64_t SystemFileTimeNow();

}  // namespace zarn::platform
