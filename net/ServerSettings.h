// Where the update server is: fixed in the program (the build's defaults), and
// overridable on the command line (--server HOST[:PORT]) for testing and
// private servers. The front end settles it once; it travels in the connection
// factory to each connection (TcpConnectionFactory in net/cLocalUser.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Socket.h"

namespace zarn {

struct ServerSettings {
    std::string host;                // at most kMaxHostLength characters
    platform::Ipv4Address fallback;  // used when the host name cannot be resolved
    std::uint16_t port = 0;
};

inline constexpr std::size_t kMaxHostLength = 255;

// The build's defaults (CMake cache variables ZARN_UPDATE_HOST,
// ZARN_UPDATE_FALLBACK_IPV4, port 4527).
ServerSettings DefaultServerSettings();

// Applies "HOST" or "HOST:PORT" to `settings` (the fallback address stays). False,
// leaving them untouched, for an empty or over-long host, one with spaces or
// control characters, or a port that is not 1..65535.
bool ApplyServerOverride(std::string_view text, ServerSettings& settings);

// The use-fallback flag, process-wide and clear at start: set the first time the
// host name does not resolve, and never cleared, so that later connections of
// this process go straight to the fallback address.
bool UseFallbackAddress();
void SetUseFallbackAddress();

}  // namespace zarn
