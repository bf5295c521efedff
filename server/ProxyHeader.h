// The PROXY protocol version 2 header that a load balancer (HAProxy with
// send-proxy-v2) puts in front of a connection's own bytes: it says which
// address the player connected from. Pure: it looks at the bytes received so
// far and says whether the header is whole, needs more bytes, or is broken.
//
// Layout: 12 signature bytes, version and command (0x20 LOCAL, 0x21 PROXY),
// address family and transport, a 16-bit big-endian length, then that many
// bytes of addresses (and optional TLVs, skipped).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zarn::server {

inline constexpr std::size_t kProxyFixedSize = 16;
// Addresses plus TLVs; a balancer sends far less. Longer headers are refused,
// so a connection cannot make the server hold much before it is identified.
inline constexpr std::size_t kMaxProxyBodySize = 1024;
inline constexpr std::array<std::uint8_t, 12> kProxySignature = {0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d,
                                                                 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a};

enum class ProxyStatus { NeedMore, Done, Broken };
enum class ProxyError { None, Signature, Version, Command, Family, TooLong, ShortAddress };

struct ProxySource {
    // False for LOCAL (the balancer's own health check) and for families that
    // carry no IP address: the connection's own peer address stands.
    bool hasAddress = false;
    bool ipv6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
    std::uint16_t port = 0;
};

struct ProxyParse {
    ProxyStatus status = ProxyStatus::NeedMore;
    ProxyError error = ProxyError::None;
    // NeedMore: the bytes needed in all to go on (never more than the header);
    // Done: the header's length, where the connection's own bytes begin.
    std::size_t size = kProxyFixedSize;
    ProxySource source;
};

ProxyParse ParseProxyHeader(std::span<const std::uint8_t> bytes);

const char* ProxyErrorName(ProxyError error);

// "1.2.3.4:5678" or "[::1]:5678".
std::string FormatSource(const ProxySource& source);

}  // namespace zarn::server
