/*
 * Turns the argument list into options to run with, a request for help, or an error text.
 * ParseLauncherOptions starts from the built-in server and release address and walks the arguments
 * once, left to right, so a repeated option replaces its earlier value and the first error ends
 * the walk. Rate and connection count stay raw text here, to be checked when they are settled
 * together with launcher.ini. LauncherUsage prints defaults taken from the same build settings.
 */
#include "app/LauncherOptions.h"

#include <string_view>

#include "BuildSettings.h"

namespace zarn {

namespace {

// The options in this result are freshly constructed, not those read so far, so the caller has to
// look at command first.
ParsedLauncherOptions Invalid(std::string error) {
    ParsedLauncherOptions parsed;
    parsed.command = ParsedLauncherOptions::Command::Invalid;
    parsed.error = std::move(error);
    return parsed;
}

bool IsWebAddress(std::string_view text) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (text.size() > scheme.size() && text.substr(0, scheme.size()) == scheme) return true;
    }
    return false;
}

}  // namespace

ParsedLauncherOptions ParseLauncherOptions(const std::vector<std::string>& args) {
    ParsedLauncherOptions parsed;
    parsed.options.server = DefaultServerSettings();
    // Stays in force unless --server changes it. It may be empty, which the usage text shows as
    // "none".
    parsed.options.releaseUrl = build::kReleaseUrl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Ends the walk at once: faulty arguments after --help go unnoticed, while one before it
        // is reported instead.
        if (arg == "--help" || arg == "-h") {
            parsed.command = ParsedLauncherOptions::Command::Help;
            return parsed;
        }
        if (arg == "--console") {
            parsed.options.console = true;
        } else if (arg == "--server") {
            // The check for a following argument comes before ++i, which steps onto the value so
            // that the loop does not read it as an option. The value may look like one:
            // "--limit-rate --verify" takes "--verify" as the rate.
            if (i + 1 == args.size()) return Invalid("--server needs HOST[:PORT] or an http(s):// address");
            const std::string& value = args[++i];
            if (IsWebAddress(value)) {
                parsed.options.releaseUrl = value;
                // Skips the clearing of releaseUrl below; options.server keeps what it held.
                continue;
            }
            if (!ApplyServerOverride(value, parsed.options.server))
                return Invalid("--server " + value +
                               ": expected HOST or HOST:PORT with a port of 1 to 65535, or an http(s):// address");
            // The last --server decides: an address followed by HOST:PORT leaves releaseUrl empty,
            // while the reverse order leaves it set.
            parsed.options.releaseUrl.clear();  // a bare HOST:PORT is the update server's protocol
        } else if (arg == "--limit-rate") {
            if (i + 1 == args.size()) return Invalid("--limit-rate needs RATE (bytes per second, e.g. 2M or 500K)");
            // Not parsed here, so a bad rate gets the same message whether it came from the
            // command line or launcher.ini.
            parsed.options.limitRate = args[++i];
        } else if (arg == "--connections") {
            if (i + 1 == args.size()) return Invalid("--connections needs N (1 to 64)");
            parsed.options.connections = args[++i];
        } else if (arg == "--news") {
            if (i + 1 == args.size()) return Invalid("--news needs a URL");
            parsed.options.news = args[++i];
            // An empty address fails here too, so an empty news option can only mean that none was
            // given, and the window then uses DefaultNewsPage.
            if (!IsWebAddress(parsed.options.news))
                return Invalid("--news " + parsed.options.news + ": expected an http:// or https:// address");
        } else if (arg == "--verify") {
            parsed.options.verify = true;
        } else if (arg == "--report") {
            parsed.options.report = true;
        } else if (arg == "--screenshot") {
            // An empty name is refused because an empty screenshot option stands for no
            // screenshot.
            if (i + 1 == args.size() || args[i + 1].empty()) return Invalid("--screenshot needs a file name");
            parsed.options.screenshot = args[++i];
        } else {
            // Also the end for "--server=HOST": option and value have to be separate arguments.
            return Invalid("unknown argument " + std::string(arg));
        }
    }
    return parsed;
}

// Serves both as the window's fallback and in the usage text, so the two cannot differ.
std::string DefaultNewsPage() { return "http://" + std::string(build::kNewsHost) + "/news/gamenews.html"; }

std::string LauncherUsage() {
    const ServerSettings defaults = DefaultServerSettings();
    // Neighbouring literals join before any "+" applies, and defaults.host, a std::string, makes
    // the first "+" a string concatenation; two bare literals could not be added. The 1 to 64 and
    // the default of 8 are written out in the text, so they must be changed along with
    // kMaxConnections and kDefaultConnections.
    return "usage: zarn-launcher [--console] [--server HOST[:PORT] | --server URL] [--limit-rate RATE]\n"
           "                    [--connections N] [--verify] [--news URL] [--report] [--screenshot FILE]\n"
           "Run in the install folder (the folder that holds Game): brings every game file up to date\n"
           "from the update server, then starts Game/KoltGame.exe.\n"
           "  --console             no window: status lines on stdout, errors on stderr, a progress bar\n"
           "                        on stderr when it is a terminal. Exit status 0 when the game was\n"
           "                        started, 1 when the update failed, 2 when the game could not be\n"
           "                        started, 128+N after signal N (SIGINT, SIGTERM), 64 for a bad\n"
           "                        command line.\n"
           "  --server HOST[:PORT]  the update server (built in: " +
           defaults.host + ":" + std::to_string(defaults.port) +
           ")\n"
           "  --server URL          an HTTP release instead: http:// or https:// address of the folder that\n"
           "                        holds release.txt (built in: " +
           (build::kReleaseUrl.empty() ? std::string("none") : std::string(build::kReleaseUrl)) +
           ")\n"
           "  --limit-rate RATE     download at most RATE bytes per second: a number with K, M or G\n"
           "                        (powers of 1024), e.g. 500K or 2M. Without it, launcher.ini beside\n"
           "                        Game is read: [download] limit_rate=2M. A bad value is an error\n"
           "                        (exit status 64 in the console, a message in the window).\n"
           "  --connections N       requests in flight at once from an HTTP release, 1 to 64 (default 8).\n"
           "                        Without it, launcher.ini: [download] connections=8\n"
           "  --verify              read every game file in full and repair whatever differs, instead of\n"
           "                        trusting the sizes and times noted at the last start\n"
           "  --news URL            the window's news page (built in: " +
           DefaultNewsPage() +
           ")\n"
           "  --report              the window tells on stdout how its start goes: one line per event\n"
           "                        with the milliseconds since start (paint, status, news, ...)\n"
           "  --screenshot FILE     the window saves a picture of itself (PNG) once the update is done\n"
           "                        and the news page has loaded, before it ends\n"
           "  --help                this text\n";
}

}  // namespace zarn
