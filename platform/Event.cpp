#include "platform/Event.h"

#include <chrono>

namespace zarn::platform {

Event::Event(EventReset mode, bool initiallySet) : m_mode(mode), m_set(initiallySet) {}

void Event::Set() {
    // Notify under the lock: a waiter may destroy the event as soon as it wakes.
    std::lock_guard lock(m_mutex);
    m_set = true;
    if (m_mode == EventReset::Auto) {
        m_changed.notify_one();
    } else {
        m_changed.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::Wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto isSet = [this] { return m_set; };
    if (timeoutMs == kInfinite) {
        m_changed.wait(lock, isSet);
    } else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
        return false;
    }
    if (m_mode == EventReset::Auto) m_set = false;
    return true;
}

}  // namespace zarn::platform
