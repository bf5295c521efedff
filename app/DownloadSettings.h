// The player's download settings: the rate limit from --limit-rate, or else
// from launcher.ini beside Game ("[download]" section, "limit_rate=2M").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// A rate in bytes per second: a whole or decimal number, optionally followed
// by K, M or G (powers of 1024, either case, an optional "B" after it), e.g.
// "500K", "2M", "1.5m", "65536". Nothing for anything else, for 0, and for a
// rate of 1 TiB/s or more.
std::optional<std::uint64_t> ParseByteRate(std::string_view text);

// The value of `key` in `[section]` of INI text: "name = value" lines, names
// compared without regard to case, ";" or "#" starting a comment line,
// whitespace around names and values ignored; the last of repeated keys wins.
// Lines that are neither are passed over.
std::optional<std::string> IniValue(std::string_view text, std::string_view section, std::string_view key);

inline constexpr const char* kLauncherIniName = "launcher.ini";

// Requests in flight at once from an HTTP release, unless the player says otherwise.
inline constexpr unsigned kDefaultConnections = 8;
inline constexpr unsigned kMaxConnections = 64;

struct DownloadSettings {
    std::uint64_t limitRate = 0;  // bytes per second; 0: no limit
    unsigned connections = kDefaultConnections;
};

// Settles `settings` from the command line's --limit-rate (when given) or else
// launcher.ini in `installFolder`. False for a value that is not a rate:
// `badValue` and `source` ("--limit-rate" or "launcher.ini") then name it.
// Settles `connections` from the command line's --connections (when given) or
// else launcher.ini's "[download]" "connections=": a whole number from 1 to
// kMaxConnections. False for anything else, naming it as SettleDownloadSettings does.
bool SettleConnections(const std::optional<std::string>& commandLine, const std::string& installFolder,
                       unsigned& connections, std::string& badValue, std::string& source);
bool SettleDownloadSettings(const std::optional<std::string>& commandLineRate, const std::string& installFolder,
                            DownloadSettings& settings, std::string& badValue, std::string& source);

}  // namespace zarn
