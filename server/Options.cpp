#include "server/Options.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace zarn::server {
namespace {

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
bool ParseListen(std::string_view text, Options& options) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    const auto port = ParseNumber<std::uint16_t>(text.substr(colon + 1), 0, 65535);
    if (!port) return false;
    options.listenAddress = std::string(host);
    options.listenPort = *port;
    return true;
}

ParseResult Fail(std::string error) {
    ParseResult result;
    result.status = ParseResult::Status::Error;
    result.error = std::move(error);
    return result;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    Options& options = result.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (flag == "--help" || flag == "-h") {
            result.status = ParseResult::Status::Help;
            return result;
        }
        if (flag == "--no-map") {
            options.mapData = false;
            continue;
        }
        if (i + 1 >= args.size()) return Fail(flag.starts_with("--") ? flag + " needs a value" : "unknown argument " + flag);
        const std::string& value = args[++i];
        if (flag == "--root") {
            options.root = value;
        } else if (flag == "--cache") {
            options.cache = value;
        } else if (flag == "--listen") {
            if (!ParseListen(value, options)) return Fail("--listen wants ADDR:PORT, got '" + value + "'");
        } else if (flag == "--max-connections") {
            const auto n = ParseNumber<std::size_t>(value, 1, 1'000'000);
            if (!n) return Fail("--max-connections wants a number from 1 to 1000000");
            options.maxConnections = *n;
        } else if (flag == "--hello-timeout" || flag == "--idle-timeout") {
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
    if (options.root.empty()) return Fail("--root is required");
    result.status = ParseResult::Status::Run;
    return result;
}

std::string UsageText() {
    return "usage: zarn-update-server --root DIR [--listen ADDR:PORT] [--cache DIR] [options]\n"
           "       zarn-update-server manifest --root DIR [...]   (writes the manifest to sign; manifest --help)\n"
           "\n"
           "Publishes every regular file below DIR to the launchers.\n"
           "\n"
           "  --root DIR             the folder to publish (required)\n"
           "  --listen ADDR:PORT     where to accept launchers (default 0.0.0.0:4527; port 0 picks one)\n"
           "  --cache DIR            where compressed files are kept (default: DIR.zarn-cache beside DIR)\n"
           "  --max-connections N    connections served at once; more are closed at once (default 10000)\n"
           "  --hello-timeout SEC    time a new connection has to identify itself (default 10)\n"
           "  --idle-timeout SEC     close a connection that sends no request for this long (default 120)\n"
           "  --threads N            serving threads (default: one per core)\n"
           "  --no-map               read cached files for each transfer instead of mapping them\n"
           "                         (mappings are limited per process: see vm.max_map_count)\n"
           "  --help                 this text\n"
           "\n"
           "Signals: SIGHUP publishes DIR again; SIGTERM or SIGINT stops the server.\n";
}

std::filesystem::path DefaultCacheFolder(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
    if (ec) return {};
    if (!absolute.has_filename()) absolute = absolute.parent_path();  // "a/b/" -> "a/b"
    if (!absolute.has_filename() || absolute == absolute.root_path()) return {};
    return absolute.parent_path() / (absolute.filename().string() + ".zarn-cache");
}

}  // namespace zarn::server
