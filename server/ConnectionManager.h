// The set of live connections: counts them for the connection limit and stops
// them all when the server shuts down. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zarn::server {

class Session;

class ConnectionManager {
public:
    // False, and nothing added, when `limit` connections are live already.
    bool TryAdd(const std::shared_ptr<Session>& session, std::size_t limit);
    void Remove(const Session* session);
    // Asks every live connection to end.
    void StopAll();
    std::size_t Count() const;

private:
    mutable std::mutex m_mutex;
    // Weak: a connection lives as long as its coroutine, not as long as this list.
    std::unordered_map<const Session*, std::weak_ptr<Session>> m_sessions;
};

}  // namespace zarn::server
