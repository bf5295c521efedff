// Runs the real zarn-launcher binary for a test, the way a player or another
// program would: in an install folder, its stdout and stderr kept in files.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace zarn::test {

class LauncherProcess {
public:
    explicit LauncherProcess(std::filesystem::path binary);
    ~LauncherProcess();  // kills the launcher if a test left it running
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;

    // Starts the launcher with `args` in `installFolder`. False when it cannot be started.
    bool Start(const std::vector<std::string>& args, const std::filesystem::path& installFolder);
    void SendSignal(int signal) const;
    // The exit status once it ends within `timeout`; -1 when it was killed by a
    // signal (see KilledBy) or did not end in time (it is then killed).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Whether it has ended by now, without waiting (Wait then gives its status).
    bool HasEnded() { return m_child.HasEnded(); }
    // The signal that ended it, 0 when it exited by itself.
    int KilledBy() const { return m_child.KilledBy(); }

    // Starts, waits and returns the exit status.
    int Run(const std::vector<std::string>& args, const std::filesystem::path& installFolder,
            std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::string Stdout() const;
    std::string Stderr() const;
    static std::vector<std::string> Lines(const std::string& text);

private:
    std::filesystem::path m_binary;
    std::filesystem::path m_stdoutPath;
    std::filesystem::path m_stderrPath;
    ChildProcess m_child;
};

// Waits until `path` exists (a file that another process writes), at most `timeout`.
bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zarn::test
