// The server's counters for monitoring, rendered in Prometheus' text format.
// Sessions bump them from any serving thread (relaxed atomics: each counter
// stands alone); the metrics endpoint reads them from its own.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace zarn::server {

// Why a connection ended, as its log line says it, in a few classes.
enum class EndReason {
    PeerClosed,
    ReceiveFailed,
    SendFailed,
    BadFrame,
    BadHello,
    BadProxyHeader,
    UnexpectedMessage,
    UnknownPath,
    HelloTimeout,
    IdleTimeout,
    StoppedReading,
    CacheUnreadable,
    ServerStopping,
    Other,
};
inline constexpr std::size_t kEndReasonCount = static_cast<std::size_t>(EndReason::Other) + 1;

// The class of a session's end reason text.
EndReason ClassifyEnd(std::string_view reason);
const char* EndReasonLabel(EndReason reason);

class Metrics {
public:
    void ConnectionOpened() { m_connections.fetch_add(1, std::memory_order_relaxed); }
    void ConnectionRefused() { m_refused.fetch_add(1, std::memory_order_relaxed); }
    void ConnectionEnded(EndReason reason) {
        m_ended[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
    void FileSent() { m_files.fetch_add(1, std::memory_order_relaxed); }
    void BytesSent(std::uint64_t bytes) { m_bytes.fetch_add(bytes, std::memory_order_relaxed); }
    void SetSnapshot(std::string id, std::int64_t publishedUnix);

    // The whole exposition; `open` is the live connection count.
    std::string Render(std::size_t open) const;

private:
    std::atomic<std::uint64_t> m_connections{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::array<std::atomic<std::uint64_t>, kEndReasonCount> m_ended{};
    std::atomic<std::uint64_t> m_files{0};
    std::atomic<std::uint64_t> m_bytes{0};
    mutable std::mutex m_snapshotMutex;
    std::string m_snapshotId;
    std::int64_t m_publishedUnix = 0;
    std::uint64_t m_snapshotLoads = 0;
};

}  // namespace zarn::server
