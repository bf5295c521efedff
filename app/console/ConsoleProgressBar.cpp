/*
 * Renders update progress as a 40-cell text bar, rewriting one terminal line. Draw remembers what
 * it wrote; Clear forgets it, so the next Draw writes again even if nothing changed.
 */
#include "app/console/ConsoleProgressBar.h"

#include <algorithm>
#include <string>
#include <utility>

#include "update/UpdateSink.h"

namespace zarn {

namespace {

constexpr int kWidth = 40;
// Returns to column one, then erases to the line's end, so a shorter line leaves no tail.
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

void ConsoleProgressBar::Draw(const OverallProgress& progress, const std::string& figures) {
    if (!m_enabled || progress.totalBytes == 0) return;
    const std::uint64_t done = std::min(progress.doneBytes, progress.totalBytes);
    // 312 of 1480 bytes gives 210 permille: 8 cells and 21%. The cap above keeps filled within
    // kWidth.
    const int permille = static_cast<int>(done * 1000 / progress.totalBytes);
    const int filled = permille * kWidth / 1000;
    std::string line(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kWidth - filled), '.');
    char percent[16];
    std::snprintf(percent, sizeof percent, "] %3d%%  ", permille / 10);
    line = "[" + line + percent + figures;
    // The engine reports ten times a second at most; draw only what changed.
    if (m_shown && line == m_lastLine) return;
    std::fprintf(m_terminal, "%s%s", kClearLine, line.c_str());
    std::fflush(m_terminal);
    m_shown = true;
    m_lastLine = std::move(line);
}

void ConsoleProgressBar::Clear() {
    if (!m_shown) return;
    std::fputs(kClearLine, m_terminal);
    std::fflush(m_terminal);
    m_shown = false;
    m_lastLine.clear();
}

}  // namespace zarn
