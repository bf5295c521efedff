/*
 * Runs the launcher through a ChildProcess, with stdout and stderr in two temporary files of its
 * own. Each Start truncates both files, so Stdout() and Stderr() show the latest run. Wait leaves
 * no child behind, which lets one object run the launcher several times.
 */
#include "tests/support/LauncherProcess.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/Eventually.h"

namespace zarn::test {

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    // A file that does not exist gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

LauncherProcess::LauncherProcess(std::filesystem::path binary) : m_binary(std::move(binary)) {
    // The pid separates test processes and the counter separates objects; being a plain int, it
    // needs construction on one thread at a time.
    static int counter = 0;
    const std::string stem = "zarn-launcher-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    m_stdoutPath = std::filesystem::temp_directory_path() / (stem + ".out");
    m_stderrPath = std::filesystem::temp_directory_path() / (stem + ".err");
}

LauncherProcess::~LauncherProcess() {
    m_child.Kill();
    std::error_code ignored;
    std::filesystem::remove(m_stdoutPath, ignored);
    std::filesystem::remove(m_stderrPath, ignored);
}

bool LauncherProcess::Start(const std::vector<std::string>& args, const std::filesystem::path& installFolder) {
    ChildProcess::Setup setup;
    // A relative m_binary with a slash is looked up from this folder, as the child changes into it
    // before the exec.
    setup.workingFolder = installFolder;
    setup.stdinFrom = "/dev/null";
    setup.stdoutTo = m_stdoutPath;
    setup.stderrTo = m_stderrPath;
    return m_child.Start(m_binary, args, setup);
}

void LauncherProcess::SendSignal(int signal) const { m_child.Signal(signal); }

int LauncherProcess::Wait(std::chrono::milliseconds timeout) {
    const int status = m_child.Wait(timeout);
    // Does nothing after a normal end, so KilledBy() keeps its value; after a time-out it normally
    // becomes SIGKILL.
    m_child.Kill();  // one that did not end in time
    return status;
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
    // "a\n\nb\n" gives "a", "" and "b": empty lines stay, but the final newline adds none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    std::error_code ignored;
    // With an error code, a failed query counts as not there yet instead of throwing.
    return Eventually([&] { return std::filesystem::exists(path, ignored); }, timeout);
}

}  // namespace zarn::test
