/*
 * Passes events between threads through a locked deque, first in, first out.
 */
#include "app/console/ConsoleEventQueue.h"

#include <utility>

namespace zarn {

void ConsoleEventQueue::Push(ConsoleEvent event) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const bool isProgress = event.kind == ConsoleEvent::Kind::Progress || event.kind == ConsoleEvent::Kind::Overall;
        // Only the last event is compared, so a report never moves ahead of a status; alternating
        // Progress and Overall reports do not merge.
        const bool replacesProgress = isProgress && !m_events.empty() && m_events.back().kind == event.kind;
        if (replacesProgress)
            m_events.back() = std::move(event);
        else
            m_events.push_back(std::move(event));
    }
    m_arrived.notify_one();
}

ConsoleEvent ConsoleEventQueue::Pop() {
    std::unique_lock<std::mutex> hold(m_lock);
    // The condition is rechecked on each wakeup, so front() never meets an empty deque.
    m_arrived.wait(hold, [this] { return !m_events.empty(); });
    ConsoleEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

}  // namespace zarn
