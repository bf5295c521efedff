#include "tests/support/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zarn::test {
namespace {

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ServerProcess::ServerProcess(std::filesystem::path binary) : m_binary(std::move(binary)) {
    static int counter = 0;
    m_logPath = std::filesystem::temp_directory_path() /
                ("zarn-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log");
}

ServerProcess::~ServerProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_stdout >= 0) ::close(m_stdout);
    std::error_code ignored;
    std::filesystem::remove(m_logPath, ignored);
}

bool ServerProcess::Start(const std::vector<std::string>& args, std::chrono::milliseconds timeout, std::uint16_t port) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> all{m_binary.string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--listen");
    all.push_back("127.0.0.1:" + std::to_string(port));
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int spawned = ::posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    m_stdout = pipeFds[0];
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }

    // Read stdout until the "listening on ADDR:PORT" line.
    std::string out;
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd fd{m_stdout, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(m_stdout, buffer, sizeof buffer);
        if (got <= 0) return false;  // the server ended before it was ready
        out.append(buffer, static_cast<std::size_t>(got));
        const auto at = out.find("listening on ");
        const auto end = out.find('\n', at);
        if (at == std::string::npos || end == std::string::npos) continue;
        const std::string line = out.substr(at, end - at);
        const auto space = line.find(' ', 13);
        const std::string endpoint = line.substr(13, space == std::string::npos ? std::string::npos : space - 13);
        m_port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
        return m_port != 0;
    }
    return false;
}

void ServerProcess::SendSignal(int signal) const {
    if (m_pid > 0) ::kill(m_pid, signal);
}

int ServerProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return -1;
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < giveUp) {
        const int done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return ExitCode(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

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
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    do {
        if (Log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < giveUp);
    return false;
}

std::size_t ServerProcess::CountInLog(const std::string& text) const {
    const std::string log = Log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

}  // namespace zarn::test
