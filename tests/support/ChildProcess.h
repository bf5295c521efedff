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
        // Stderr into the same place as stdout (stderrTo is then ignored).
        bool stderrToStdout = false;
        // A binary without a slash is looked up in PATH.
        bool searchPath = false;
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
    // Whether the child has ended by now, without waiting; an ended child is
    // reaped, and the next Wait gives its status.
    bool HasEnded();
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
    bool m_statusKept = false;  // reaped by HasEnded, not yet given by Wait
};

// A program whose stdout and stderr go together into a temporary file that
// Output() reads back (a publish, HAProxy, the load client).
class LoggedProcess {
public:
    LoggedProcess();
    ~LoggedProcess();
    LoggedProcess(const LoggedProcess&) = delete;
    LoggedProcess& operator=(const LoggedProcess&) = delete;

    // `program` is a path, or a name looked up in PATH.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    bool Running() const { return m_child.Running(); }
    void Signal(int signal) const { m_child.Signal(signal); }
    // The exit status; 128+N after signal N; -1 while it still runs after `timeout`.
    int Wait(std::chrono::milliseconds timeout);
    std::string Output() const;

private:
    std::filesystem::path m_outputPath;
    ChildProcess m_child;
};

// Runs `program` to its end: its status as LoggedProcess::Wait gives it, its
// output in `output`.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& output,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace zarn::test
