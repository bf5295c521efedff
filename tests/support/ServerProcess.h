// Runs the real update server binary for a test: listening on 127.0.0.1 with a
// port the OS picks, its stderr log kept in a file, stopped with SIGTERM.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace zarn::test {

class ServerProcess {
public:
    explicit ServerProcess(std::filesystem::path binary);
    ~ServerProcess();  // kills the server if a test left it running
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the server with `args` plus "--listen 127.0.0.1:0" and waits for its
    // "listening on" line. False when it exits first or does not get ready in time.
    // `port` other than 0 listens there instead (a restart on the port a killed one had).
    bool Start(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(60),
               std::uint16_t port = 0);
    std::uint16_t Port() const { return m_port; }
    bool Running() const { return m_child.Running(); }

    void SendSignal(int signal) const;
    // SIGTERM, then the exit code; -1 when it died from a signal or did not end in time.
    int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Exit code once the server ends by itself (same rules as Stop); a server
    // still running after `timeout` is left running.
    int Wait(std::chrono::milliseconds timeout);

    // Everything the server logged so far.
    std::string Log() const;
    // True once `text` shows up in the log within `timeout`.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // How often `text` occurs in the log.
    std::size_t CountInLog(const std::string& text) const;

private:
    std::filesystem::path m_binary;
    std::filesystem::path m_logPath;
    ChildProcess m_child;
    std::uint16_t m_port = 0;
};

}  // namespace zarn::test
