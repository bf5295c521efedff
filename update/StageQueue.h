// The queue in front of one stage of the install pipeline: the stage's thread
// takes its items in order; the stage before it puts them in, waiting while
// `capacity` items wait. Closing is the one way it ends: Pop returns nothing
// from then on, Push refuses, and whatever was left is handed back to be
// dropped outside the lock (an item's destructor may wait on the disk).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace zarn {

template <typename T>
class StageQueue {
public:
    explicit StageQueue(std::size_t capacity = std::numeric_limits<std::size_t>::max()) : m_capacity(capacity) {}
    StageQueue(const StageQueue&) = delete;
    StageQueue& operator=(const StageQueue&) = delete;

    // Waits until there is room for one more item (or the queue is closed: false).
    bool WaitForRoom() {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
        return !m_closed;
    }
    // Queues `item`, waiting for room; false, with `item` untouched, once closed.
    bool Push(T& item) {
        {
            std::unique_lock lock(m_mutex);
            m_room.wait(lock, [&] { return m_closed || m_items.size() < m_capacity; });
            if (m_closed) return false;
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return true;
    }
    // The oldest item, waiting for one; nothing once closed.
    std::optional<T> Pop() {
        std::optional<T> item;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return m_closed || !m_items.empty(); });
            if (m_closed) return item;
            item.emplace(std::move(m_items.front()));
            m_items.pop_front();
        }
        m_room.notify_one();
        return item;
    }
    // Takes every item waiting, in order, without closing.
    std::deque<T> TakeAll() {
        std::deque<T> items;
        {
            std::lock_guard lock(m_mutex);
            items.swap(m_items);
        }
        m_room.notify_all();
        return items;
    }
    // Ends the queue and hands back what was left, in order.
    std::deque<T> Close() {
        std::deque<T> items;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            items.swap(m_items);
        }
        m_ready.notify_all();
        m_room.notify_all();
        return items;
    }
    bool Empty() const {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;  // for the taker: an item, or the end
    std::condition_variable m_room;   // for the putter: room, or the end
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace zarn
