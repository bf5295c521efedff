// One child process of a test (the update server, the launcher, a helper such
// as a web server): started with its standard streams where the fixture wants
// them, waited for with a time-out, and never left behind: destroying the
// object kills and reaps a child that still runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

class ChildProcess {
public:
    // Where the child's streams go; an empty path leaves the stream as the test's own.
    struct Setup {
        std::filesystem::path workingFolder;
        std::filesystem::path stdinFrom;
        std::filesystem::path stdoutTo;
        std::filesystem::path stderrTo;
        // Stdout into a pipe that the test reads through StdoutPipe() (stdoutTo is then ignored).
        bool pipeStdout = false;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs `binary` with `args`. False when it cannot be started or a child still runs.
    bool Start(const std::filesystem::path& binary, const std::vector<std::string>& args, const Setup& setup);
    bool Running() const { return m_pid > 0; }
    // The read end of the stdout pipe; -1 without one.
    int StdoutPipe() const { return m_stdout; }

    void Signal(int signal) const;
    // The exit status once the child ends within `timeout`; -1 when a signal
    // ended it (KilledBy says which) or when it still runs (Running() says so).
    int Wait(std::chrono::milliseconds timeout);
    // Ends a running child with SIGKILL and reaps it.
    void Kill();
    // The signal that ended the last child, 0 when it exited by itself.
    int KilledBy() const { return m_killedBy; }

private:
    // Collects the child's status if it has ended; true then.
    bool Reap();

    int m_pid = -1;
    int m_stdout = -1;
    int m_status = 0;
    int m_killedBy = 0;
};

}  // namespace zarn::test
