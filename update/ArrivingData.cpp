/*
 * Passes a growing prefix of one buffer from a writing thread to a reading one. The writer fills
 * bytes first and then calls Arrived, whose lock makes them visible to the reader; Abort ends the
 * waits early.
 */
#include "update/ArrivingData.h"

#include <algorithm>
#include <utility>

namespace zarn {

ArrivingData::ArrivingData(std::span<const std::uint8_t> complete)
    : m_data(complete.data()), m_size(complete.size()), m_arrived(complete.size()) {}

// m_data reads m_owned, so m_owned must stay declared before it.
ArrivingData::ArrivingData(std::unique_ptr<std::uint8_t[]> buffer, std::uint32_t size)
    : m_owned(std::move(buffer)), m_data(m_owned.get()), m_size(size) {}

void ArrivingData::Arrived(std::size_t bytes) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // Never shrinks or passes the size: with 60 of 100 arrived, 40 leaves 60 and 500 gives
        // 100.
        m_arrived = std::max(m_arrived, std::min(bytes, m_size));
        wake = m_arrived > m_wanted || m_arrived == m_size;
    }
    if (wake) m_changed.notify_all();
}

void ArrivingData::Abort() {
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
    }
    m_changed.notify_all();
}

ArrivingData::View ArrivingData::ViewUnderLock() const {
    // An abort after the last byte does not count.
    return {{m_data, m_arrived}, m_arrived == m_size, m_aborted && m_arrived < m_size};
}

ArrivingData::View ArrivingData::WaitBeyond(std::size_t known) const {
    std::unique_lock lock(m_mutex);
    m_wanted = known;
    m_changed.wait(lock, [&] { return m_arrived > known || m_arrived == m_size || m_aborted; });
    m_wanted = SIZE_MAX;
    return ViewUnderLock();
}

bool ArrivingData::WaitUntilEnded() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_arrived == m_size || m_aborted; });
    return m_arrived == m_size;
}

ArrivingData::View ArrivingData::Now() const {
    std::lock_guard lock(m_mutex);
    return ViewUnderLock();
}

}  // namespace zarn
