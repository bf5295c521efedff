/*
 * Serves the text of a callback at /metrics from a background thread that Start launches and Stop
 * joins. The callback runs on httplib's pool threads, so it must be able to run beside the rest of
 * the server and beside itself.
 */
#include "server/MetricsServer.h"

#include <httplib.h>

#include <chrono>

namespace zarn::server {

MetricsServer::MetricsServer() = default;

MetricsServer::~MetricsServer() { Stop(); }

bool MetricsServer::Start(const std::string& address, std::uint16_t port, std::function<std::string()> render,
                          std::string& error) {
    m_http = std::make_unique<httplib::Server>();
    m_http->Get("/metrics", [render = std::move(render)](const httplib::Request&, httplib::Response& response) {
        response.set_content(render(), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Few scrapers, small answers: two threads are plenty.
    m_http->new_task_queue = [] { return new httplib::ThreadPool(2); };
    // Both ways of binding end in one number: the real port, or -1 for failure.
    const int bound = port == 0 ? m_http->bind_to_any_port(address) : (m_http->bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        error = "cannot serve metrics on " + address + ":" + std::to_string(port);
        m_http.reset();
        return false;
    }
    m_port = static_cast<std::uint16_t>(bound);
    m_thread = std::thread([this] { m_http->listen_after_bind(); });
    // Stop only reaches a server that has begun to listen.
    for (int i = 0; i < 2000 && !m_http->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void MetricsServer::Stop() {
    // Makes Stop harmless after a failed Start or an earlier Stop, so the destructor can call it
    // regardless.
    if (!m_http) return;
    m_http->stop();
    // The thread runs inside m_http, so it has to end before the server object is destroyed.
    if (m_thread.joinable()) m_thread.join();
    m_http.reset();
}

}  // namespace zarn::server
