#include "platform/SystemTime.h"

#include <time.h>

namespace zarn::platform {

namespace {
// 1601-01-01 to 1970-01-01: 369 years with 89 leap days, in 100-ns intervals.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;
constexpr std::int64_t kIntervalsPerSecond = 10000000;
}  // namespace

std::int64_t SystemFileTimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochAsFileTime + static_cast<std::int64_t>(now.tv_sec) * kIntervalsPerSecond +
           static_cast<std::int64_t>(now.tv_nsec) / 100;
}

}  // namespace zarn::platform
