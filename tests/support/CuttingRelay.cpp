/*
 * Accepts clients on a loopback port and copies bytes between each of them and the target port.
 * AcceptLoop has its own thread and starts a Relay thread per client, which runs one Pump for
 * answers and a second thread with another for requests. m_sockets lists the sockets of both
 * sides, so that the destructor can end them and release threads blocked on them; m_mutex guards
 * that list.
 */
#include "tests/support/CuttingRelay.h"

#include <algorithm>

#include "platform/Socket.h"

namespace zarn::test {
namespace {

using platform::SocketHandle;

bool SendAll(const SocketHandle& socket, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const platform::IoResult sent = platform::SendSome(socket, bytes, count);
        if (sent.status != platform::IoStatus::Bytes) return false;
        bytes += sent.bytes;
        count -= sent.bytes;
    }
    return true;
}

// Copies `from` to `to` until either ends, or `limit` bytes have passed; then ends both.
void Pump(const SocketHandle& from, const SocketHandle& to, std::size_t limit) {
    std::vector<std::uint8_t> buffer(16 * 1024);
    std::size_t passed = 0;
    while (passed < limit) {
        // The last read is shortened to the limit: with 20000 it takes at most 16384 bytes, then
        // at most the rest.
        const platform::IoResult got =
            platform::ReceiveSome(from, buffer.data(), std::min(buffer.size(), limit - passed));
        if (got.status != platform::IoStatus::Bytes) break;
        if (!SendAll(to, buffer.data(), got.bytes)) break;
        passed += got.bytes;
    }
    // Ending both sockets also stops the Pump that copies the other way.
    platform::ShutdownAbortive(to);
    platform::ShutdownAbortive(from);
}

}  // namespace

CuttingRelay::CuttingRelay(std::uint16_t targetPort, int cuts, std::size_t cutAfter)
    : m_targetPort(targetPort), m_cutAfter(cutAfter), m_cutsLeft(cuts) {
    m_listener = platform::ListenLoopback(m_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

CuttingRelay::~CuttingRelay() {
    // Set before the wake-up connection, so that AcceptLoop sees it when accept returns.
    m_stopping = true;
    // A connection of our own wakes the blocking accept.
    {
        SocketHandle wake = platform::CreateTcpSocket();
        platform::Connect(wake, {{127, 0, 0, 1}}, m_port);
    }
    // Once the acceptor has ended, m_threads no longer grows.
    m_acceptor.join();
    {
        std::lock_guard lock(m_mutex);
        for (const auto& socket : m_sockets) platform::ShutdownAbortive(*socket);
    }
    // Joined without the lock, because a Relay thread may still need it to add its server socket.
    for (std::thread& thread : m_threads) thread.join();
}

void CuttingRelay::AcceptLoop() {
    while (!m_stopping) {
        auto client = std::make_shared<SocketHandle>(platform::Accept(m_listener));
        if (m_stopping || !client->Valid()) break;
        // fetch_sub returns the value before the decrement: with 2 cuts it gives 2, 1, 0, so the
        // third connection passes whole.
        const bool cut = m_cutsLeft.fetch_sub(1) > 0;
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(client);
        m_threads.emplace_back([this, client, cut] { Relay(client, cut); });
    }
}

void CuttingRelay::Relay(std::shared_ptr<SocketHandle> client, bool cut) {
    auto server = std::make_shared<SocketHandle>(platform::CreateTcpSocket());
    {
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(server);
    }
    if (!server->Valid() || !platform::Connect(*server, {{127, 0, 0, 1}}, m_targetPort)) {
        platform::ShutdownAbortive(*client);
        return;
    }
    // The thread borrows both sockets by reference, so it is joined before Relay returns.
    std::thread requests([&] { Pump(*client, *server, SIZE_MAX); });
    Pump(*server, *client, cut ? m_cutAfter : SIZE_MAX);
    if (cut) m_cut.fetch_add(1);
    requests.join();
}

}  // namespace zarn::test
