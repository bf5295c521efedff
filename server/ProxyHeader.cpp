/*
 * Reads a PROXY protocol v2 header from the start of a connection's bytes and extracts the
 * client's address. ParseProxyHeader keeps no state: the caller passes all bytes received so far
 * and calls again when more arrive. It returns Broken as soon as a byte rules the header out, Done
 * with the header's full size once it is complete, and otherwise a result that is neither.
 * FormatSource and ProxyErrorName turn the outcome into text.
 */
#include "server/ProxyHeader.h"

#include <algorithm>
#include <cstdio>

namespace zarn::server {
namespace {

constexpr std::uint8_t kCommandLocal = 0x0;
constexpr std::uint8_t kCommandProxy = 0x1;
constexpr std::uint8_t kFamilyUnspec = 0x0;
constexpr std::uint8_t kFamilyInet = 0x1;
constexpr std::uint8_t kFamilyInet6 = 0x2;
constexpr std::uint8_t kFamilyUnix = 0x3;
constexpr std::uint8_t kTransportStream = 0x1;

// Builds a new result, so a half-filled source never leaves with an error, and size 0 claims no
// bytes.
ProxyParse Broken(ProxyError error) {
    ProxyParse result;
    result.status = ProxyStatus::Broken;
    result.error = error;
    result.size = 0;
    return result;
}

}  // namespace

ProxyParse ParseProxyHeader(std::span<const std::uint8_t> bytes) {
    // The signature is checked byte by byte as it arrives: a launcher that
    // sends its hello straight away is refused at once, not at a time-out.
    const std::size_t signatureBytes = std::min(bytes.size(), kProxySignature.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(signatureBytes),
                    kProxySignature.begin())) {
        return Broken(ProxyError::Signature);
    }
    // Byte 12 holds the version in its high half and the command in its low half: 0x21 is version
    // 2, PROXY. Until it has arrived, kCommandLocal stands in so that the command check passes and
    // the size check below answers.
    if (bytes.size() > 12 && (bytes[12] >> 4) != 0x2) return Broken(ProxyError::Version);
    const std::uint8_t command = bytes.size() > 12 ? bytes[12] & 0x0f : kCommandLocal;
    if (command != kCommandLocal && command != kCommandProxy) return Broken(ProxyError::Command);
    if (bytes.size() < kProxyFixedSize) return {};

    const std::uint8_t family = bytes[13] >> 4;
    const std::uint8_t transport = bytes[13] & 0x0f;
    // The length is big-endian and counts only what follows the fixed part: 00 0c means 12. It is
    // checked against the limit before waiting for the body, so an oversized header is refused
    // without being collected.
    const std::size_t length = (std::size_t{bytes[14]} << 8) | bytes[15];
    if (length > kMaxProxyBodySize) return Broken(ProxyError::TooLong);
    ProxyParse result;
    if (bytes.size() < kProxyFixedSize + length) {
        result.size = kProxyFixedSize + length;
        return result;
    }
    result.status = ProxyStatus::Done;
    result.size = kProxyFixedSize + length;
    if (command == kCommandLocal) return result;  // the balancer speaking for itself; the body is ignored

    if (family > kFamilyUnix) return Broken(ProxyError::Family);
    // These families carry no IP address, so the header is accepted and hasAddress is not set.
    if (family == kFamilyUnspec || family == kFamilyUnix) return result;
    // A TCP server only ever meets stream connections.
    if (transport != kTransportStream) return Broken(ProxyError::Family);
    const std::uint8_t* body = bytes.data() + kProxyFixedSize;
    if (family == kFamilyInet) {
        // The IPv4 block is two 4-byte addresses, then two 2-byte ports, 12 bytes with the source
        // first in each pair; hence the port at offset 8. A longer body is fine, as result.size
        // already covers the extra bytes.
        if (length < 12) return Broken(ProxyError::ShortAddress);
        std::copy(body, body + 4, result.source.address.begin());
        result.source.port = static_cast<std::uint16_t>((body[8] << 8) | body[9]);
    } else {
        static_assert(kFamilyInet6 == 0x2);
        // The same layout with 16-byte addresses: 16 + 16 + 2 + 2 is 36, and the source port
        // follows both addresses at offset 32.
        if (length < 36) return Broken(ProxyError::ShortAddress);
        std::copy(body, body + 16, result.source.address.begin());
        result.source.port = static_cast<std::uint16_t>((body[32] << 8) | body[33]);
        result.source.ipv6 = true;
    }
    result.source.hasAddress = true;
    return result;
}

const char* ProxyErrorName(ProxyError error) {
    switch (error) {
        case ProxyError::None: return "none";
        case ProxyError::Signature: return "no PROXY v2 signature";
        case ProxyError::Version: return "not version 2";
        case ProxyError::Command: return "unknown command";
        case ProxyError::Family: return "unknown address family or not a stream";
        case ProxyError::TooLong: return "header longer than the server takes";
        case ProxyError::ShortAddress: return "address block too short";
    }
    return "unknown";
}

std::string FormatSource(const ProxySource& source) {
    char text[64];
    const auto& a = source.address;
    if (!source.ipv6) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], source.port);
        return text;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        // Each pair of bytes forms one group, without leading zeros: 0d b8 prints as "db8". Runs
        // of zero groups are not shortened, so ::1 comes out as "[0:0:0:0:0:0:0:1]" before the
        // port.
        std::snprintf(text, sizeof text, i == 0 ? "%x" : ":%x", (a[2 * i] << 8) | a[2 * i + 1]);
        out += text;
    }
    return out + "]:" + std::to_string(source.port);
}

}  // namespace zarn::server
