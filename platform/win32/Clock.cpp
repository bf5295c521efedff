#include "platform/Clock.h"

#include <windows.h>

namespace zarn::platform {

std::uint64_t TickCountMs() { return ::GetTickCount64(); }

std::int64_t MonotonicNs() {
    // The counter's frequency is fixed at boot; ask once.
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value{};
        ::QueryPerformanceFrequency(&value);
        return static_cast<std::int64_t>(value.QuadPart);
    }();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const std::int64_t ticks = now.QuadPart;
    // Whole seconds and the rest apart, so that the product cannot overflow.
    return (ticks / frequency) * 1'000'000'000 + (ticks % frequency) * 1'000'000'000 / frequency;
}

void SleepMs(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace zarn::platform
