/*
 * Feeds ParseProxyHeader binary PROXY v2 headers built byte by byte and checks for the answers
 * Done, NeedMore and Broken. Header puts the fixed 16 bytes in front of a body from Ipv4Body,
 * Ipv6Body or the test itself. Whole headers are also cut at every length, as a socket might
 * deliver them, while broken ones must name the right ProxyError.
 */
#include "server/ProxyHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::server {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Header(std::uint8_t versionCommand, std::uint8_t family, const Bytes& body) {
    Bytes bytes(kProxySignature.begin(), kProxySignature.end());
    bytes.push_back(versionCommand);
    bytes.push_back(family);
    // The length goes high byte first and counts the body only: the 216 bytes of the unix socket
    // case become 0x00 0xd8, and the whole header 16 + 216 = 232.
    bytes.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Source address, destination address, then the two ports, high byte first: 0xc738 is 51000 and
// 0x11af is 4527.
Bytes Ipv4Body() { return {203, 0, 113, 7, 10, 0, 0, 1, 0xc7, 0x38, 0x11, 0xaf}; }  // 203.0.113.7:51000 -> :4527

Bytes Ipv6Body() {
    Bytes body{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
    // Growing to 32 bytes fills the destination address with zeros; the ports bring the body to
    // 36.
    body.resize(32);
    body.push_back(0x04);
    body.push_back(0xd2);  // port 1234
    body.push_back(0x11);
    body.push_back(0xaf);
    return body;
}

TEST(ProxyHeaderTest, WholeHeaders) {
    Bytes withTlv = Ipv4Body();
    // One extra field: a type byte, a two-byte length of 2 and two bytes of value. These 5 bytes
    // raise the header from 28 to 33 without changing the source.
    withTlv.insert(withTlv.end(), {0x04, 0x00, 0x02, 'o', 'k'});
    const struct {
        const char* name;
        Bytes bytes;
        std::size_t size;
        const char* source;  // empty: no address, the peer's own stands
    } cases[] = {
        {"ipv4", Header(0x21, 0x11, Ipv4Body()), 28, "203.0.113.7:51000"},
        {"ipv6", Header(0x21, 0x21, Ipv6Body()), 52, "[2001:db8:0:0:0:0:0:42]:1234"},
        {"tlv skipped", Header(0x21, 0x11, withTlv), 33, "203.0.113.7:51000"},
        {"local health check", Header(0x20, 0x00, {}), 16, ""},
        {"local with a body", Header(0x20, 0x11, Ipv4Body()), 28, ""},
        {"unspecified family", Header(0x21, 0x00, {}), 16, ""},
        {"unix socket", Header(0x21, 0x31, Bytes(216)), 232, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        bytes.push_back(0x03);  // the hello that follows is not part of the header
        const ProxyParse parsed = ParseProxyHeader(bytes);
        ASSERT_EQ(parsed.status, ProxyStatus::Done);
        EXPECT_EQ(parsed.size, c.size);
        EXPECT_EQ(parsed.source.hasAddress, *c.source != '\0');
        if (parsed.source.hasAddress) {
            EXPECT_EQ(FormatSource(parsed.source), c.source);
        }
        // Every shorter prefix asks for more, and never for more than the header.
        for (std::size_t n = 0; n < c.size; ++n) {
            const ProxyParse partial = ParseProxyHeader(std::span(bytes.data(), n));
            ASSERT_EQ(partial.status, ProxyStatus::NeedMore) << n;
            // The size tells a reader how many bytes to hold before it tries again. Were it not
            // above n, the reader would make no progress; were it above the header's size, it
            // could wait for bytes the peer has no reason to send yet.
            EXPECT_GT(partial.size, n);
            EXPECT_LE(partial.size, c.size);
        }
    }
}

TEST(ProxyHeaderTest, BrokenHeaders) {
    Bytes longBody(kMaxProxyBodySize + 1);
    Bytes wrongSignature = Header(0x21, 0x11, Ipv4Body());
    // The six bytes before this one still match, so the parser has to compare beyond the start of
    // the signature.
    wrongSignature[6] = 'X';
    const Bytes hello{0x03, 0x00, 0x09, 0x00, 'Z', 'L', 'A', 'U', 'N', 'C', 'H', 'E', 'R'};
    const std::string v1 = "PROXY TCP4 203.0.113.7 10.0.0.1 51000 4527\r\n";
    // The high half of the first byte after the signature is the version and the low half the
    // command; the next byte splits into address family and transport. So 0x31 is version 3, 0x22
    // command 2, 0x41 family 4 and 0x12 IPv4 over datagrams.
    const struct {
        const char* name;
        Bytes bytes;
        ProxyError error;
    } cases[] = {
        {"the hello without a header", hello, ProxyError::Signature},
        {"version 1 text header", Bytes(v1.begin(), v1.end()), ProxyError::Signature},
        {"signature cut by a wrong byte", wrongSignature, ProxyError::Signature},
        {"version 1 in the binary form", Header(0x11, 0x11, Ipv4Body()), ProxyError::Version},
        {"version 3", Header(0x31, 0x11, Ipv4Body()), ProxyError::Version},
        {"command 2", Header(0x22, 0x11, Ipv4Body()), ProxyError::Command},
        {"family 4", Header(0x21, 0x41, Ipv4Body()), ProxyError::Family},
        {"datagram", Header(0x21, 0x12, Ipv4Body()), ProxyError::Family},
        {"ipv4 block too short", Header(0x21, 0x11, Bytes(11)), ProxyError::ShortAddress},
        {"ipv6 block too short", Header(0x21, 0x21, Ipv4Body()), ProxyError::ShortAddress},
        {"longer than taken", Header(0x21, 0x11, longBody), ProxyError::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyParse parsed = ParseProxyHeader(c.bytes);
        EXPECT_EQ(parsed.status, ProxyStatus::Broken);
        EXPECT_EQ(parsed.error, c.error) << ProxyErrorName(parsed.error);
    }
    // A wrong first byte is enough: a launcher speaking straight away is not kept waiting.
    EXPECT_EQ(ParseProxyHeader(std::span(hello.data(), 1)).status, ProxyStatus::Broken);
}

}  // namespace
}  // namespace zarn::server
