/*
 * Turns running totals into operator output in one of two ways. On a terminal each Update goes to
 * Draw, which repaints a single line; otherwise Update prints only when the work has crossed into
 * a new tenth. The rate is an average since the object was built, so it is built when the work
 * starts, and Finish comes last.
 */
#include "server/PublishProgress.h"

#include <cstdio>
#include <string>

#include "server/Log.h"

namespace zarn::server {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kBarWidth = 30;

}  // namespace

PublishProgress::PublishProgress(std::uint64_t totalFiles, std::uint64_t totalBytes, bool terminal)
    : m_totalFiles(totalFiles), m_totalBytes(totalBytes), m_terminal(terminal) {}

void PublishProgress::Update(std::uint64_t filesDone, std::uint64_t bytesDone) {
    if (m_terminal) {
        Draw(filesDone, bytesDone);
        return;
    }
    // Bytes measure the work better than files; an empty folder is done at once.
    const double fraction = m_totalBytes != 0   ? static_cast<double>(bytesDone) / static_cast<double>(m_totalBytes)
                            : m_totalFiles != 0 ? static_cast<double>(filesDone) / static_cast<double>(m_totalFiles)
                                                : 1.0;
    // Truncated, so 37 of 100 MiB gives tenth 3 and prints 30%. Nothing is printed for tenth 0,
    // and a jump from 1 to 4 prints 40% alone.
    const int tenth = static_cast<int>(fraction * 10.0);
    if (tenth <= m_lastTenth) return;
    m_lastTenth = tenth;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char line[160];
    std::snprintf(line, sizeof line, "publishing: %d%% (%llu/%llu files, %.1f/%.1f MiB, %.1f MiB/s)", tenth * 10,
                  static_cast<unsigned long long>(filesDone), static_cast<unsigned long long>(m_totalFiles),
                  static_cast<double>(bytesDone) / kMiB, static_cast<double>(m_totalBytes) / kMiB,
                  seconds > 0 ? static_cast<double>(bytesDone) / kMiB / seconds : 0.0);
    LogInfo(line);
}

void PublishProgress::Finish(std::uint64_t filesDone, std::uint64_t bytesDone) {
    // The final totals go out first; without a terminal this prints nothing when the last tenth is
    // already out.
    Update(filesDone, bytesDone);
    if (m_terminal) LogRaw("\n");
}

void PublishProgress::Draw(std::uint64_t filesDone, std::uint64_t bytesDone) {
    const double fraction =
        m_totalBytes != 0 ? static_cast<double>(bytesDone) / static_cast<double>(m_totalBytes) : 1.0;
    // Half the work fills 15 of the 30 places. The bytes done must not exceed the total, or the
    // count of dots below would be negative before its cast to size_t.
    const int filled = static_cast<int>(fraction * kBarWidth);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    char line[200];
    std::snprintf(line, sizeof line, "\rpublishing [%s] %3d%%  %llu/%llu files  %.1f/%.1f MiB  %.1f MiB/s ",
                  bar.c_str(), static_cast<int>(fraction * 100), static_cast<unsigned long long>(filesDone),
                  static_cast<unsigned long long>(m_totalFiles), static_cast<double>(bytesDone) / kMiB,
                  static_cast<double>(m_totalBytes) / kMiB,
                  seconds > 0 ? static_cast<double>(bytesDone) / kMiB / seconds : 0.0);
    LogRaw(line);
}

}  // namespace zarn::server
