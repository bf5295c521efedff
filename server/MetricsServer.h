// The metrics endpoint: GET /metrics on its own address, served by
// cpp-httplib on a thread of its own, apart from the launchers' port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace zarn::server {

class MetricsServer {
public:
    MetricsServer();
    ~MetricsServer();  // stops serving
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds ADDR:PORT (port 0 picks one) and starts answering with `render`'s
    // text. False with a reason when the address cannot be bound.
    bool Start(const std::string& address, std::uint16_t port, std::function<std::string()> render, std::string& error);
    std::uint16_t Port() const { return m_port; }
    void Stop();

private:
    std::unique_ptr<httplib::Server> m_http;
    std::thread m_thread;
    std::uint16_t m_port = 0;
};

}  // namespace zarn::server
