/*
 * Gives the current UTC time as one 64-bit count of 100-nanosecond ticks since 1601.
 */
#include "platform/SystemTime.h"

#include <windows.h>

namespace zarn::platform {

std::int64_t SystemFileTimeNow() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace zarn::platform
