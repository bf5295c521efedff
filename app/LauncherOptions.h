// The launcher's command line: the window by default, or the console front end,
// optionally against another update server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/ServerSettings.h"

namespace zarn {

// The exit status for a command line that cannot be understood (sysexits' EX_USAGE).
inline constexpr int kExitUsage = 64;

struct LauncherOptions {
    bool console = false;  // --console: no window, texts on the terminal
    // --limit-rate RATE as given; checked (with launcher.ini) when the run starts,
    // so that a bad value is told the way the front end tells things.
    std::optional<std::string> limitRate{};
    ServerSettings server{};  // the build's defaults, or what --server HOST[:PORT] gave
    // The HTTP release to update from instead of the update server: the
    // build's, or --server http(s)://...; empty: the server's TCP protocol.
    std::string releaseUrl{};
    // --connections N as given (requests in flight for an HTTP release);
    // checked with launcher.ini when the run starts, as the rate is.
    std::optional<std::string> connections{};
    bool verify = false;    // --verify: read every game file, trusting no stored state
    // The window only:
    std::string news{};      // --news URL: this news page instead of the built-in one
    bool report = false;     // --report: how the window's start goes, as lines on stdout
    std::string screenshot{};  // --screenshot FILE: a picture of the window before it ends
};

struct ParsedLauncherOptions {
    enum class Command { Run, Help, Invalid };
    Command command = Command::Run;
    LauncherOptions options;
    std::string error;  // for Invalid: what was wrong, in one line
};

// Parses the arguments after the program's name.
ParsedLauncherOptions ParseLauncherOptions(const std::vector<std::string>& args);

// The news page that the build names: http://<news host>/news/gamenews.html.
std::string DefaultNewsPage();

// The text --help prints, several lines.
std::string LauncherUsage();

}  // namespace zarn
