// A relay on 127.0.0.1 in front of a real server (nginx) that breaks the first
// connections the way a bad network does: each of the first `cuts` connections
// is reset once `cutAfter` bytes of the server's answers have passed; later
// connections pass whole. Requests are relayed unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SocketHandle.h"

namespace zarn::test {

class CuttingRelay {
public:
    CuttingRelay(std::uint16_t targetPort, int cuts, std::size_t cutAfter);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Connections reset so far.
    int Cut() const { return m_cut.load(); }

private:
    void AcceptLoop();
    void Relay(std::shared_ptr<platform::SocketHandle> client, bool cut);

    const std::uint16_t m_targetPort;
    const std::size_t m_cutAfter;
    std::atomic<int> m_cutsLeft;
    std::atomic<int> m_cut{0};
    std::atomic<bool> m_stopping{false};
    std::uint16_t m_port = 0;
    platform::SocketHandle m_listener;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<platform::SocketHandle>> m_sockets;  // to end them all on destruction
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}  // namespace zarn::test
