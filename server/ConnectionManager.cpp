/*
 * Keeps a mutex-guarded map from session address to weak pointer. An entry counts towards the
 * limit until Remove erases it, even if its session has already been destroyed.
 */
#include "server/ConnectionManager.h"

#include <vector>

#include "server/Session.h"

namespace zarn::server {

bool ConnectionManager::TryAdd(const std::shared_ptr<Session>& session, std::size_t limit) {
    const std::lock_guard lock(m_mutex);
    // Tested and inserted under one lock, so two threads cannot both take the last place.
    if (m_sessions.size() >= limit) return false;
    m_sessions.emplace(session.get(), session);
    return true;
}

void ConnectionManager::Remove(const Session* session) {
    const std::lock_guard lock(m_mutex);
    m_sessions.erase(session);
}

void ConnectionManager::StopAll() {
    std::vector<std::shared_ptr<Session>> live;
    {
        const std::lock_guard lock(m_mutex);
        for (auto& [key, weak] : m_sessions) {
            // The strong pointer keeps the session alive until Stop returns.
            if (auto session = weak.lock()) live.push_back(std::move(session));
        }
    }
    // Outside the lock: a stopping session removes itself.
    for (const auto& session : live) session->Stop("server stopping");
}

std::size_t ConnectionManager::Count() const {
    const std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

}  // namespace zarn::server
