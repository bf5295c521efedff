/*
 * Paints download progress as a bar that overwrites its own terminal line. Draw remembers the last
 * permille and skips unchanged pictures; Clear wipes the line and forgets it, so the same value
 * can be painted again.
 */
#include "app/ConsoleProgressBar.h"

#include <algorithm>
#include <string>

#include "update/UpdateSink.h"

namespace zarn {

namespace {

constexpr int kWidth = 40;
// Back to column 0, then the ANSI sequence that erases to the end of the line.
constexpr const char* kClearLine = "\r\x1b[K";

}  // namespace

void ConsoleProgressBar::Draw(std::uint32_t packedSize, std::int32_t chunkCount) {
    // A zero size would be a division by zero below.
    if (!m_enabled || packedSize == 0) return;
    const std::uint64_t received = ReceivedBytes(packedSize, chunkCount);
    // The product needs 64 bits: past about 4.3 million bytes it exceeds 32.
    const int permille = static_cast<int>(received * 1000 / packedSize);
    // A redraw per chunk would be wasted on a terminal: draw when the picture changes.
    if (m_shown && permille == m_lastPermille) return;
    // Permille 505 gives 20 marks, 20 dots and "50.5%".
    const int filled = permille * kWidth / 1000;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(m_terminal, "%s[%s] %3d.%d%%  %.1f / %.1f MiB", kClearLine, bar.c_str(), permille / 10,
                 permille % 10, static_cast<double>(received) / 1048576.0, static_cast<double>(packedSize) / 1048576.0);
    std::fflush(m_terminal);
    m_shown = true;
    m_lastPermille = permille;
}

void ConsoleProgressBar::Clear() {
    if (!m_shown) return;
    std::fputs(kClearLine, m_terminal);
    std::fflush(m_terminal);
    m_shown = false;
    m_lastPermille = -1;
}

}  // namespace zarn
