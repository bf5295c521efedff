/*
 * Runs the server binary as a child process for a test. Start sends stderr to a log file and reads
 * stdout until the server announces its address, from which Port's value is taken. The log methods
 * read the file anew on each call, so they also work while the server runs. The destructor kills
 * the child and removes the log.
 */
#include "tests/support/ServerProcess.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/Eventually.h"

namespace zarn::test {

ServerProcess::ServerProcess(std::filesystem::path binary) : m_binary(std::move(binary)) {
    static int counter = 0;
    // Process id and counter keep the logs of parallel test processes, and of several servers in
    // one process, apart.
    m_logPath = std::filesystem::temp_directory_path() /
                ("zarn-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log");
}

ServerProcess::~ServerProcess() {
    m_child.Kill();
    std::error_code ignored;
    std::filesystem::remove(m_logPath, ignored);
}

bool ServerProcess::Start(const std::vector<std::string>& args, std::chrono::milliseconds timeout, std::uint16_t port) {
    std::vector<std::string> all = args;
    all.push_back("--listen");
    all.push_back("127.0.0.1:" + std::to_string(port));
    ChildProcess::Setup setup;
    setup.pipeStdout = true;
    setup.stderrTo = m_logPath;
    if (!m_child.Start(m_binary, all, setup)) return false;

    // Read stdout until the "listening on ADDR:PORT" line.
    std::string out;
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd fd{m_child.StdoutPipe(), POLLIN, 0};
        // Waits at most 100 ms at a time so that the deadline is checked again; an interrupted
        // poll is simply retried.
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(m_child.StdoutPipe(), buffer, sizeof buffer);
        if (got <= 0) return false;  // the server ended before it was ready
        out.append(buffer, static_cast<std::size_t>(got));
        const auto at = out.find("listening on ");
        const auto end = out.find('\n', at);
        // A read may end in the middle of the line, so the text is collected until its newline has
        // arrived.
        if (at == std::string::npos || end == std::string::npos) continue;
        const std::string line = out.substr(at, end - at);
        const auto space = line.find(' ', 13);
        const std::string endpoint = line.substr(13, space == std::string::npos ? std::string::npos : space - 13);
        m_port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
        return m_port != 0;
    }
    return false;
}

void ServerProcess::SendSignal(int signal) const { m_child.Signal(signal); }

int ServerProcess::Wait(std::chrono::milliseconds timeout) { return m_child.Wait(timeout); }

int ServerProcess::Stop(std::chrono::milliseconds timeout) {
    SendSignal(SIGTERM);
    return Wait(timeout);
}

std::string ServerProcess::Log() const {
    std::ifstream in(m_logPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ServerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout, std::chrono::milliseconds(20));
}

std::size_t ServerProcess::CountInLog(const std::string& text) const {
    const std::string log = Log();
    std::size_t count = 0;
    // Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

}  // namespace zarn::test
