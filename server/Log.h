// Diagnostic lines on stderr, one whole line per call even when many threads log.
// stdout is kept for the one "listening on" line that scripts wait for.
#pragma once

#include <string_view>

namespace zarn::server {

enum class LogLevel { Info, Warning, Error };

void LogLine(LogLevel level, std::string_view text);
inline void LogInfo(std::string_view text) { LogLine(LogLevel::Info, text); }
inline void LogWarning(std::string_view text) { LogLine(LogLevel::Warning, text); }
inline void LogError(std::string_view text) { LogLine(LogLevel::Error, text); }

// Writes raw text (a progress bar redraw) without a time stamp, under the same lock.
void LogRaw(std::string_view text);

}  // namespace zarn::server
