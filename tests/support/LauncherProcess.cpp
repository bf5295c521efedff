#include "tests/support/LauncherProcess.h"

#include <fcntl.h>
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

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

LauncherProcess::LauncherProcess(std::filesystem::path binary) : m_binary(std::move(binary)) {
    static int counter = 0;
    const std::string stem = "zarn-launcher-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    m_stdoutPath = std::filesystem::temp_directory_path() / (stem + ".out");
    m_stderrPath = std::filesystem::temp_directory_path() / (stem + ".err");
}

LauncherProcess::~LauncherProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(m_stdoutPath, ignored);
    std::filesystem::remove(m_stderrPath, ignored);
}

bool LauncherProcess::Start(const std::vector<std::string>& args, const std::filesystem::path& installFolder) {
    if (m_pid > 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, installFolder.c_str());

    std::vector<std::string> all{m_binary.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const int spawned = ::posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    m_killedBy = 0;
    if (spawned != 0) m_pid = -1;
    return spawned == 0;
}

void LauncherProcess::SendSignal(int signal) const {
    if (m_pid > 0) ::kill(m_pid, signal);
}

int LauncherProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return -1;
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            m_killedBy = SIGKILL;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
    if (WIFSIGNALED(status)) m_killedBy = WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int LauncherProcess::Run(const std::vector<std::string>& args, const std::filesystem::path& installFolder,
                         std::chrono::milliseconds timeout) {
    return Start(args, installFolder) ? Wait(timeout) : -1;
}

std::string LauncherProcess::Stdout() const { return ReadAll(m_stdoutPath); }
std::string LauncherProcess::Stderr() const { return ReadAll(m_stderrPath); }

std::vector<std::string> LauncherProcess::Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    std::error_code ignored;
    while (!std::filesystem::exists(path, ignored)) {
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zarn::test
