// Progress of a publish run for the operator: a redrawn bar (files, bytes, rate)
// when stderr is a terminal, otherwise one plain line per tenth of the work.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::server {

class PublishProgress {
public:
    PublishProgress(std::uint64_t totalFiles, std::uint64_t totalBytes, bool terminal);

    // Called now and then with the work done so far.
    void Update(std::uint64_t filesDone, std::uint64_t bytesDone);
    // Ends the bar with a newline.
    void Finish(std::uint64_t filesDone, std::uint64_t bytesDone);

private:
    void Draw(std::uint64_t filesDone, std::uint64_t bytesDone);

    std::uint64_t m_totalFiles;
    std::uint64_t m_totalBytes;
    bool m_terminal;
    int m_lastTenth = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace zarn::server
