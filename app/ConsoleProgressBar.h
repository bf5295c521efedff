// The current file's download progress as a bar on one terminal line, redrawn
// in place; the console launcher draws it on stderr when that is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>

namespace zarn {

class ConsoleProgressBar {
public:
    // A bar that draws nothing when `enabled` is false.
    ConsoleProgressBar(std::FILE* terminal, bool enabled) : m_terminal(terminal), m_enabled(enabled) {}

    // `chunkCount` chunks of 12288 bytes out of `packedSize` compressed bytes;
    // a last chunk past the total shows as full.
    void Draw(std::uint32_t packedSize, std::int32_t chunkCount);
    // Blanks the bar's line, so that other text can be written there.
    void Clear();

private:
    std::FILE* m_terminal;
    bool m_enabled;
    bool m_shown = false;
    int m_lastPermille = -1;
};

}  // namespace zarn
