// The update server's address settings: the build's defaults and the --server
// override. The use-fallback flag is tested with the connection (LocalUserTest).
#include "net/ServerSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "BuildSettings.h"

namespace zarn {
namespace {

// Spells addresses as dotted text so they can be compared with the build's text setting, and feeds
// a table of override texts to ApplyServerOverride. Each row begins with fresh settings, so the
// same checks show that an accepted text replaces host and port and that a refused one leaves both
// as they were.
std::string Dotted(const platform::Ipv4Address& address) {
    std::string text;
    // The dot goes in front of every octet but the first: 1, then 1.2, up to 1.2.3.4. to_string
    // prints the octet as a number, where appending it directly would add a character.
    for (const std::uint8_t octet : address.octets) text += (text.empty() ? "" : ".") + std::to_string(octet);
    return text;
}

TEST(ServerSettingsTest, DefaultsAreTheBuildsSettingsOnTheUpdatePort) {
    const ServerSettings settings = DefaultServerSettings();
    EXPECT_EQ(settings.host, build::kUpdateHost);
    EXPECT_EQ(Dotted(settings.fallback), build::kUpdateFallbackIpv4);
    EXPECT_EQ(settings.port, 4527);
}

TEST(ServerSettingsTest, OverrideTakesAHostAndAnOptionalPort) {
    const std::string longest(kMaxHostLength, 'h');
    struct Case {
        std::string text;
        bool accepted;
        std::string host;
        std::uint16_t port;
    };
    // Refused rows leave host and port blank because the loop does not read them. Ports 1 and
    // 65535 are the accepted ends, 0 and 65536 their refused neighbours, and 99999999999 does not
    // even fit 32 bits. The explicit length 8 keeps the bytes after the NUL, without which the
    // text would be just "nul".
    const Case cases[] = {
        {"updates.example.org", true, "updates.example.org", 4527},
        {"updates.example.org:4600", true, "updates.example.org", 4600},
        {"10.1.2.3:1", true, "10.1.2.3", 1},
        {"10.1.2.3:65535", true, "10.1.2.3", 65535},
        {longest, true, longest, 4527},
        {longest + "h", false, "", 0},
        {"", false, "", 0},
        {":4600", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:99999999999", false, "", 0},
        {"host:12a", false, "", 0},
        {"host:+5", false, "", 0},
        {"host: 5", false, "", 0},
        {"a:1:2", false, "", 0},
        {"two words", false, "", 0},
        {"tab\there", false, "", 0},
        {std::string("nul\0here", 8), false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ServerSettings settings{"before", {{1, 2, 3, 4}}, 4527};
        EXPECT_EQ(ApplyServerOverride(c.text, settings), c.accepted);
        EXPECT_EQ(settings.host, c.accepted ? c.host : "before");
        EXPECT_EQ(settings.port, c.accepted ? c.port : 4527);
        EXPECT_EQ(Dotted(settings.fallback), "1.2.3.4") << "the fallback address is never overridden";
    }
}

}  // namespace
}  // namespace zarn
