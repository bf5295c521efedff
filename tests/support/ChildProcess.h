// Any program run by a test (a publish, HAProxy, the load client): started
// with its stdout and stderr in one file, waited for with a time-out, killed
// when the test leaves it running.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `program` is a path, or a name looked up in PATH.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    bool Running() const { return m_pid > 0; }
    void Signal(int signal) const;
    // Exit code; 128+N after signal N; -1 when it did not end within `timeout`.
    int Wait(std::chrono::milliseconds timeout);
    std::string Output() const;

private:
    std::filesystem::path m_outputPath;
    int m_pid = -1;
};

// Runs `program` to its end; its exit code as Wait gives it, its output in `output`.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& output,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace zarn::test
