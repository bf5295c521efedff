#include "net/ServerSettings.h"

#include <atomic>
#include <charconv>

#include "BuildSettings.h"
#include "net/Protocol.h"

namespace zarn {
namespace {

// A dotted IPv4 address, four decimal numbers of 0..255.
bool ParseIpv4(std::string_view text, platform::Ipv4Address& address) {
    platform::Ipv4Address parsed;
    const char* cursor = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < parsed.octets.size(); ++i) {
        if (i != 0) {
            if (cursor == end || *cursor != '.') return false;
            ++cursor;
        }
        unsigned value = 256;
        const auto [next, error] = std::from_chars(cursor, end, value);
        if (error != std::errc() || value > 255 || next - cursor > 3) return false;
        parsed.octets[i] = static_cast<std::uint8_t>(value);
        cursor = next;
    }
    if (cursor != end) return false;
    address = parsed;
    return true;
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || next != text.data() + text.size() || value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// A host as the name resolver takes it: printable ASCII without spaces; a colon
// would be a port in the wrong place.
bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) return false;
    for (const char c : host) {
        if (c <= ' ' || c > '~' || c == ':') return false;
    }
    return true;
}

std::atomic<bool> g_useFallback{false};

}  // namespace

ServerSettings DefaultServerSettings() {
    ServerSettings settings;
    settings.host = std::string(build::kUpdateHost.substr(0, kMaxHostLength));
    // The build checks that the fallback is a dotted address; a bad one stays 0.0.0.0.
    ParseIpv4(build::kUpdateFallbackIpv4, settings.fallback);
    settings.port = kDefaultServerPort;
    return settings;
}

bool ApplyServerOverride(std::string_view text, ServerSettings& settings) {
    const std::size_t colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    std::uint16_t port = settings.port;
    if (!IsPlainHost(host)) return false;
    if (colon != std::string_view::npos && !ParsePort(text.substr(colon + 1), port)) return false;
    settings.host = std::string(host);
    settings.port = port;
    return true;
}

bool UseFallbackAddress() { return g_useFallback.load(); }

void SetUseFallbackAddress() { g_useFallback.store(true); }

}  // namespace zarn
