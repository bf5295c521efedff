// One launcher connection, served by a coroutine on its own strand: the hello,
// then file-list and file requests one after the other until the launcher
// leaves, sends something it should not, or stays silent too long. Whatever
// happens, only this connection ends, with one log line.
//
// Memory per connection stays bounded: one receive window of kReceiveWindow
// bytes, and while a file goes out one batch of chunks read from the cached
// data into a buffer that is written with scatter-gather (header, chunk,
// header, chunk, ...). A launcher that stops reading just stalls its own
// coroutine until the idle time-out.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/FrameCodec.h"
#include "net/FrameReceiver.h"
#include "server/Catalog.h"

namespace zarn::server {

class ConnectionManager;
class Metrics;

// What the server sets alike for every session.
struct SessionLimits {
    std::chrono::steady_clock::duration helloTimeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(120);
    bool proxyProtocol = false;  // a PROXY v2 header comes before the hello
    Metrics* metrics = nullptr;  // counters to bump, if any; outlives the sessions
};

// Chunks per scatter-gather write: 16 x 12288 bytes moves plenty of data per
// call while a connection that reads from disk instead of the mapping keeps its
// buffer near 200 KiB.
inline constexpr std::size_t kChunksPerWrite = 16;

class Session : public std::enable_shared_from_this<Session> {
public:
    // `socket`'s executor must be a strand: all of the session runs on it.
    Session(asio::ip::tcp::socket socket, CatalogPtr catalog, SessionLimits limits, ConnectionManager& manager);

    // Starts serving; the session keeps itself alive until it ends.
    void Start();
    // Ends the connection from any thread; `reason` goes into the log line.
    void Stop(std::string reason);

private:
    void Begin();
    asio::awaitable<void> Run(std::shared_ptr<Session> self);
    asio::awaitable<void> Watchdog(std::shared_ptr<Session> self);
    bool PeerTookBytes();
    asio::awaitable<void> Serve();
    // Reads the PROXY header and nothing after it; the player's address then
    // stands for the connection's peer.
    asio::awaitable<bool> ReadProxyHeader();
    // Without --proxy-protocol: a connection that opens with a PROXY header
    // (a balancer set up for it) is bad input, and says so at once instead of
    // leaving the frame reader waiting for a frame that long.
    asio::awaitable<bool> RefuseProxyHeader();
    asio::awaitable<bool> Handshake();
    asio::awaitable<std::optional<DecodedFrame>> NextFrame();
    asio::awaitable<bool> SendList();
    std::size_t EncodeListBatch(const std::vector<CatalogEntry>& entries, std::size_t& next,
                                std::vector<std::uint8_t>& batch);
    struct Transfer;
    asio::awaitable<bool> SendFile(const CatalogEntry& entry);
    bool PrepareBatch(Transfer& transfer, std::size_t count, bool first);
    asio::awaitable<bool> Write(const std::vector<asio::const_buffer>& buffers);
    // Called by a write after each system call: moves the deadline on and says
    // how much the next call may take.
    std::size_t OnWriteProgress(const asio::error_code& error);

    void SetDeadline(std::chrono::steady_clock::duration after, std::string reason);
    // Closes the connection; the first reason given is the one logged.
    void End(const std::string& reason);

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    CatalogPtr m_catalog;
    SessionLimits m_limits;
    ConnectionManager& m_manager;

    std::string m_peer;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_deadlineReason;
    std::string m_endReason;
    bool m_closed = false;
    bool m_writing = false;              // a write waits for the peer
    std::size_t m_queuedAtProgress = 0;  // the kernel's send queue when it last moved

    FrameReceiver m_receiver;
    ChecksumCounter m_sendCounter;

    std::uint64_t m_filesSent = 0;
    std::uint64_t m_bytesSent = 0;
};

}  // namespace zarn::server
