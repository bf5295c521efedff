// A signalable event like the OS's own: workers wait on it with a time-out, and
// another thread sets it to wake them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zarn::platform {

// A time-out in milliseconds with all bits set means "wait for ever".
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

enum class EventReset : std::uint8_t {
    Auto,    // a successful wait consumes the signal
    Manual,  // stays set until Reset
};

class Event {
public:
    Event(EventReset mode, bool initiallySet);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was set within `timeoutMs` (kInfinite: no limit).
    bool Wait(std::uint32_t timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const EventReset m_mode;
    bool m_set;
};

}  // namespace zarn::platform
