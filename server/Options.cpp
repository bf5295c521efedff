/*
 * Turns the command line into an Options value, a request for help, or an error text. ParseOptions
 * takes an optional mode word, then reads flags from left to right, and only at the end checks
 * that they suit the mode. Numbers and endpoints go through ParseNumber and ParseEndpoint, which
 * refuse anything malformed or out of range, and errors leave through Fail. Nothing here opens a
 * socket or writes a file; only DefaultCacheFolder looks at the file system, to resolve the root's
 * path.
 */
#include "server/Options.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace zarn::server {
namespace {

// Accepts a number only when the whole text is one and lies within min and max, both included.
// "12x", the empty text, a leading space or plus sign, and a value too large for T all give
// nothing; so does "-1" for the unsigned types used here.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, T min, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// "ADDR:PORT", with IPv6 addresses in brackets ("[::1]:4527").
bool ParseEndpoint(std::string_view text, std::string& address, std::uint16_t& port) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:4527"
    // splits into "[::1]" and "4527". A colon at position 0 is refused, which also guarantees that
    // host.front() below has a character to read.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        // At least one character must stand between the brackets, so "[]" is refused. The brackets
        // are then cut off, and "[::1]" is stored as "::1".
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    const auto number = ParseNumber<std::uint16_t>(text.substr(colon + 1), 0, 65535);
    if (!number || host.empty()) return false;
    // The outputs are written only once both halves have passed, so a refused text leaves the
    // caller's address and port as they were.
    address = std::string(host);
    port = *number;
    return true;
}

// Starts from a new result, so the options read before the error are dropped and the caller gets
// defaults beside the error text.
ParseResult Fail(std::string error) {
    ParseResult result;
    result.status = ParseResult::Status::Error;
    result.error = std::move(error);
    return result;
}

}  // namespace

// A flag given twice keeps its last value. Help returns as soon as it is met, before the mode
// checks, so "serve --help" works without --cache; an error further left is still reported first.
ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    Options& options = result.options;
    std::size_t i = 0;
    // The mode word counts only as the first argument. Without it the mode stays PublishAndServe
    // and reading starts at index 0, and a "serve" later on is treated like any other argument.
    if (!args.empty() && args[0] == "publish") {
        options.mode = Mode::Publish;
        i = 1;
    } else if (!args.empty() && args[0] == "serve") {
        options.mode = Mode::Serve;
        i = 1;
    }
    // These remember that a flag was given, which the options cannot tell: "--watch 2000" leaves
    // the same value as the default, yet must be refused outside serve. readOnly sets no option at
    // all.
    bool readOnly = false, watchGiven = false, serveOnlyGiven = false;
    for (; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help" || flag == "-h") {
            result.status = ParseResult::Status::Help;
            return result;
        }
        if (flag == "--no-map") {
            options.mapData = false;
            continue;
        }
        if (flag == "--read-only") {
            readOnly = true;
            continue;
        }
        if (flag == "--proxy-protocol") {
            options.proxyProtocol = true;
            serveOnlyGiven = true;
            continue;
        }
        // The flags without a value have been dealt with above, so whatever gets here needs
        // another argument after it. A final "--root" is told that it needs a value, a final "foo"
        // that it is unknown.
        if (i + 1 >= args.size())
            return Fail(flag.starts_with("--") ? flag + " needs a value" : "unknown argument " + flag);
        // Moves past the value, whatever it looks like: in "--root --help" the folder is named
        // "--help" and no help is shown.
        const std::string& value = args[++i];
        if (flag == "--root") {
            options.root = value;
        } else if (flag == "--cache") {
            options.cache = value;
        } else if (flag == "--listen") {
            if (!ParseEndpoint(value, options.listenAddress, options.listenPort)) {
                return Fail("--listen wants ADDR:PORT, got '" + value + "'");
            }
            serveOnlyGiven = true;
        } else if (flag == "--metrics") {
            if (!ParseEndpoint(value, options.metricsAddress, options.metricsPort)) {
                return Fail("--metrics wants ADDR:PORT, got '" + value + "'");
            }
            serveOnlyGiven = true;
        } else if (flag == "--watch") {
            // The upper limit is one hour. Zero is let through because it has a meaning of its
            // own, no timed looks at all.
            const auto n = ParseNumber<unsigned>(value, 0, 3'600'000);
            if (!n) return Fail("--watch wants milliseconds from 0 to 3600000");
            options.watchInterval = std::chrono::milliseconds(*n);
            watchGiven = true;
        } else if (flag == "--max-connections") {
            const auto n = ParseNumber<std::size_t>(value, 1, 1'000'000);
            if (!n) return Fail("--max-connections wants a number from 1 to 1000000");
            options.maxConnections = *n;
        } else if (flag == "--hello-timeout" || flag == "--idle-timeout") {
            // Both time-outs share the range of one second to one day. Zero is refused, so neither
            // can be switched off this way.
            const auto n = ParseNumber<unsigned>(value, 1, 86400);
            if (!n) return Fail(flag + " wants seconds from 1 to 86400");
            (flag == "--hello-timeout" ? options.helloTimeout : options.idleTimeout) = std::chrono::seconds(*n);
        } else if (flag == "--threads") {
            const auto n = ParseNumber<unsigned>(value, 1, 1024);
            if (!n) return Fail("--threads wants a number from 1 to 1024");
            options.threads = *n;
        } else {
            return Fail("unknown argument " + flag);
        }
    }
    // Runs after the last argument so that the order of the flags does not matter. Both publishing
    // modes need a root; only the combined one may leave the cache empty, since a default folder
    // exists for it.
    switch (options.mode) {
        case Mode::PublishAndServe:
            if (options.root.empty()) return Fail("--root is required");
            if (readOnly || watchGiven) return Fail("--read-only and --watch belong to 'serve'");
            break;
        case Mode::Publish:
            if (options.root.empty()) return Fail("--root is required");
            if (options.cache.empty()) return Fail("publish needs --cache");
            if (readOnly || watchGiven || serveOnlyGiven) {
                return Fail("publish takes --root, --cache, --threads and --no-map only");
            }
            break;
        case Mode::Serve:
            if (options.cache.empty()) return Fail("serve needs --cache");
            // A root is refused instead of ignored, so that nobody expects serve to publish it.
            if (!options.root.empty()) return Fail("serve reads the cache only; --root belongs to 'publish'");
            break;
    }
    result.status = ParseResult::Status::Run;
    return result;
}

// The defaults and limits are spelled out here by hand, so a changed default in Options, such as
// 10000 connections or 120 idle seconds, must be changed in this text too.
std::string UsageText() {
    return "usage: zarn-update-server --root DIR [--listen ADDR:PORT] [--cache DIR] [options]\n"
           "       zarn-update-server publish --root DIR --cache DIR [--threads N]\n"
           "       zarn-update-server serve --cache DIR [--read-only] [--listen ADDR:PORT] [options]\n"
           "       zarn-update-server manifest --root DIR [...]   (writes the manifest to sign; manifest --help)\n"
           "       zarn-update-server http-release --root DIR --out WEBROOT [...]   (a release for HTTP; --help)\n"
           "\n"
           "Publishes every regular file below DIR to the launchers. The first form publishes\n"
           "and serves in one process. 'publish' compresses DIR into the cache, writes a\n"
           "snapshot of it there and exits; 'serve' serves the cache's newest snapshot and\n"
           "never writes to the cache, so any number of replicas can share one publish.\n"
           "\n"
           "  --root DIR             the folder to publish\n"
           "  --listen ADDR:PORT     where to accept launchers (default 0.0.0.0:4527; port 0 picks one)\n"
           "  --cache DIR            where compressed files and snapshots are kept\n"
           "                         (default for the first form: DIR.zarn-cache beside DIR)\n"
           "  --read-only            (serve) states that the cache is only read; serve always does\n"
           "  --watch MS             (serve) look for a new snapshot this often (default 2000; 0: on SIGHUP only)\n"
           "  --proxy-protocol       every connection starts with a PROXY protocol v2 header (behind\n"
           "                         HAProxy's send-proxy-v2); without it such a header is bad input\n"
           "  --metrics ADDR:PORT    serve Prometheus metrics on http://ADDR:PORT/metrics\n"
           "  --max-connections N    connections served at once; more are closed at once (default 10000)\n"
           "  --hello-timeout SEC    time a new connection has to identify itself (default 10)\n"
           "  --idle-timeout SEC     close a connection that sends no request for this long (default 120)\n"
           "  --threads N            serving threads (default: one per core)\n"
           "  --no-map               read cached files for each transfer instead of mapping them\n"
           "                         (mappings are limited per process: see vm.max_map_count)\n"
           "  --help                 this text\n"
           "\n"
           "Signals: SIGHUP publishes DIR again (serve: loads the newest snapshot); SIGTERM or\n"
           "SIGINT stops the server.\n";
}

std::filesystem::path DefaultCacheFolder(const std::filesystem::path& root) {
    std::error_code ec;
    // Makes the path absolute and resolves links, so the cache lands beside the real folder and
    // not beside a link to it. Parts that do not exist yet are accepted.
    std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
    if (ec) return {};
    if (!absolute.has_filename()) absolute = absolute.parent_path();  // "a/b/" -> "a/b"
    // A file system root has no name to extend and no parent to use. Otherwise "/srv/game/" gives
    // "/srv/game.zarn-cache".
    if (!absolute.has_filename() || absolute == absolute.root_path()) return {};
    return absolute.parent_path() / (absolute.filename().string() + ".zarn-cache");
}

}  // namespace zarn::server
