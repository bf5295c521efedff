// The whole update's progress as a bar with its figures ("312 of 1,480 MB ·
// 11.4 MB/s · 1:42 left") on one terminal line, redrawn in place; the console
// launcher draws it on stderr when that is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "update/UpdateSink.h"

namespace zarn {

class ConsoleProgressBar {
public:
    // A bar that draws nothing when `enabled` is false.
    ConsoleProgressBar(std::FILE* terminal, bool enabled) : m_terminal(terminal), m_enabled(enabled) {}

    // `progress` with `figures`, its text in the player's language (UTF-8).
    void Draw(const OverallProgress& progress, const std::string& figures);
    // Blanks the bar's line, so that other text can be written there.
    void Clear();

private:
    std::FILE* m_terminal;
    bool m_enabled;
    bool m_shown = false;
    std::string m_lastLine;
};

}  // namespace zarn
