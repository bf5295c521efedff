/*
 * Starts programs through posix_spawn with redirected streams and turns what waitpid reports into
 * exit codes. A positive m_pid stands for a child not reaped yet; reaping sets it back to -1 and
 * leaves the raw status in m_status for Wait to decode. LoggedProcess puts such a child's output
 * into a temporary file, and RunProgram drives one of those from start to collected output.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <utility>

#include "tests/support/Eventually.h"

extern char** environ;

namespace zarn::test {

ChildProcess::~ChildProcess() {
    Kill();
    if (m_stdout >= 0) ::close(m_stdout);
}

bool ChildProcess::Start(const std::filesystem::path& binary, const std::vector<std::string>& args,
                         const Setup& setup) {
    if (m_pid > 0) return false;
    if (m_stdout >= 0) ::close(m_stdout);
    m_stdout = -1;
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of spawned programs; a stray copy of the write end
    // would hold back end of file for the reader. The dup2 below gives the child a stdout without
    // that flag.
    if (setup.pipeStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!setup.stdinFrom.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, setup.stdinFrom.c_str(), O_RDONLY, 0);
    if (setup.pipeStdout) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else if (!setup.stdoutTo.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    // File actions run in the order they were added, so stderr copies stdout after its
    // redirection.
    if (setup.stderrToStdout)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else if (!setup.stderrTo.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.stderrTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    // Added after the opens, so relative stream paths still resolve against the test's own folder.
    if (!setup.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.workingFolder.c_str());

    std::vector<std::string> all{binary.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which must stay unchanged until the spawn.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const auto spawn = setup.searchPath ? ::posix_spawnp : ::posix_spawn;
    const int spawned = spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, or reading the pipe would not end when the child does.
    if (setup.pipeStdout) {
        ::close(pipeFds[1]);
        m_stdout = pipeFds[0];
    }
    m_killedBy = 0;
    m_statusKept = false;
    // A failed spawn leaves the pid unspecified; -1 keeps Signal and Kill away from a foreign
    // process.
    if (spawned != 0) m_pid = -1;
    return spawned == 0;
}

void ChildProcess::Signal(int signal) const {
    if (m_pid > 0) ::kill(m_pid, signal);
}

bool ChildProcess::Reap() {
    if (::waitpid(m_pid, &m_status, WNOHANG) != m_pid) return false;
    m_pid = -1;
    m_killedBy = WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
    return true;
}

bool ChildProcess::HasEnded() {
    if (m_pid <= 0) return true;
    m_statusKept = Reap();
    return m_statusKept;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        // A status kept by HasEnded is handed out once; a second Wait gives -1.
        if (!std::exchange(m_statusKept, false)) return -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    if (!Eventually([this] { return Reap(); }, timeout)) return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::Kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &m_status, 0);
    m_pid = -1;
    m_killedBy = WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

LoggedProcess::LoggedProcess() {
    static std::atomic<int> counter{0};
    m_outputPath = std::filesystem::temp_directory_path() /
                   ("zarn-child-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".out");
}

LoggedProcess::~LoggedProcess() {
    m_child.Kill();
    std::error_code ignored;
    std::filesystem::remove(m_outputPath, ignored);
}

bool LoggedProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    ChildProcess::Setup setup;
    // A program that reads its input gets end of file at once instead of waiting on the test's.
    setup.stdinFrom = "/dev/null";
    setup.stdoutTo = m_outputPath;
    setup.stderrToStdout = true;
    setup.searchPath = true;
    return m_child.Start(program, args, setup);
}

int LoggedProcess::Wait(std::chrono::milliseconds timeout) {
    const int status = m_child.Wait(timeout);
    // A child ended by SIGKILL (9) gives 128 + 9 = 137; one that outlasted the time-out is still
    // running and keeps the -1.
    if (status == -1 && !m_child.Running() && m_child.KilledBy() != 0) return 128 + m_child.KilledBy();
    return status;
}

std::string LoggedProcess::Output() const {
    std::ifstream in(m_outputPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& output,
               std::chrono::milliseconds timeout) {
    LoggedProcess child;
    if (!child.Start(program, args)) return -1;
    // After a time-out the output so far is still returned, and the destructor of `child` then
    // kills the program.
    const int status = child.Wait(timeout);
    output = child.Output();
    return status;
}

}  // namespace zarn::test
