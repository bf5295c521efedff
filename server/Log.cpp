/*
 * Formats diagnostic lines and writes them to stderr, building each line in full before taking the
 * shared lock, so that threads wait only for the output itself.
 */
#include "server/Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace zarn::server {
namespace {

std::mutex& LogMutex() {
    // A static local is created on first use, and C++ makes that thread-safe, so logging also
    // works while other globals are being initialised.
    static std::mutex mutex;
    return mutex;
}

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "";
}

}  // namespace

void LogLine(LogLevel level, std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);

    std::string line;
    line.reserve(text.size() + 48);
    line.append(stamp).append(".");
    const std::string ms = std::to_string(millis);
    // Pads the milliseconds to three digits, so 7 becomes "007". The remainder by 1000 above keeps
    // the padding length from going below zero.
    line.append(3 - ms.size(), '0').append(ms).append("Z ").append(LevelName(level)).append(": ");
    line.append(text).append("\n");

    const std::lock_guard lock(LogMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void LogRaw(std::string_view text) {
    const std::lock_guard lock(LogMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zarn::server
