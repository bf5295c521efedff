/*
 * Checks the server's command line parser by handing ParseOptions argument lists, without a
 * program name, and reading the ParseResult that comes back. A result holds a status (Run, Error
 * or Help), an error text and the parsed options, so tests that expect Run assert it first and
 * print the error before they look at an option. The folders named here are never created, so
 * these results rest on the text of the arguments alone. DefaultCacheFolder is tested on its own
 * at the end.
 */
#include "server/Options.h"

#include <gtest/gtest.h>

namespace zarn::server {
namespace {

using Status = ParseResult::Status;

TEST(OptionsTest, DefaultsNeedOnlyTheRoot) {
    const ParseResult result = ParseOptions({"--root", "/srv/game"});
    ASSERT_EQ(result.status, Status::Run) << result.error;
    EXPECT_EQ(result.options.root, "/srv/game");
    // The parser leaves the cache empty instead of filling in DefaultCacheFolder's answer, so code
    // that uses the options must handle an unset cache.
    EXPECT_TRUE(result.options.cache.empty());
    EXPECT_EQ(result.options.listenAddress, "0.0.0.0");
    EXPECT_EQ(result.options.listenPort, 4527);
    EXPECT_EQ(result.options.helloTimeout, std::chrono::seconds(10));
    EXPECT_EQ(result.options.idleTimeout, std::chrono::seconds(120));
}

TEST(OptionsTest, ListenAddressForms) {
    const struct {
        const char* text;
        const char* address;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1:0", "127.0.0.1", 0},
        {"0.0.0.0:65535", "0.0.0.0", 65535},
        {"[::1]:4527", "::1", 4527},
        {"localhost:80", "localhost", 80},  // refused later, when it is not an IP address
    };
    // The brackets keep the colons of an IPv6 address apart from the one before the port and are
    // dropped from the result: "[::1]:4527" gives "::1" and 4527. Ports 0 and 65535 are both ends
    // of the accepted range.
    for (const auto& c : cases) {
        const ParseResult result = ParseOptions({"--root", "r", "--listen", c.text});
        ASSERT_EQ(result.status, Status::Run) << c.text << ": " << result.error;
        EXPECT_EQ(result.options.listenAddress, c.address) << c.text;
        EXPECT_EQ(result.options.listenPort, c.port) << c.text;
    }
}

TEST(OptionsTest, UsageErrorsAreReportedNotThrown) {
    // Numbers must fit their range and be digits to the end: 65536 is one more than a 16-bit port
    // holds, and "8x" is refused, not read as 8.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--cache", "c"},
        {"--root"},
        {"--root", "r", "--listen", "127.0.0.1"},
        {"--root", "r", "--listen", "127.0.0.1:65536"},
        {"--root", "r", "--listen", ":80"},
        {"--root", "r", "--listen", "[::1:80"},
        {"--root", "r", "--listen", "1.2.3.4:8x"},
        {"--root", "r", "--max-connections", "0"},
        {"--root", "r", "--idle-timeout", "-5"},
        {"--root", "r", "--hello-timeout", ""},
        {"--root", "r", "--threads", "99999"},
        {"--root", "r", "--verbose", "yes"},
        {"--root", "r", "stray"},
    };
    for (const auto& args : cases) {
        const ParseResult result = ParseOptions(args);
        std::string joined;
        for (const auto& arg : args) joined += arg + " ";
        EXPECT_EQ(result.status, Status::Error) << joined;
        EXPECT_FALSE(result.error.empty()) << joined;
    }
}

TEST(OptionsTest, LimitsAndHelp) {
    // The timeouts differ from the defaults of 120 and 10 seconds, so an option that was accepted
    // but ignored would show.
    const ParseResult result = ParseOptions({"--root", "r", "--max-connections", "3", "--idle-timeout", "7",
                                             "--hello-timeout", "2", "--threads", "4", "--no-map"});
    ASSERT_EQ(result.status, Status::Run) << result.error;
    EXPECT_EQ(result.options.maxConnections, 3u);
    EXPECT_EQ(result.options.idleTimeout, std::chrono::seconds(7));
    EXPECT_EQ(result.options.helloTimeout, std::chrono::seconds(2));
    EXPECT_EQ(result.options.threads, 4u);
    EXPECT_FALSE(result.options.mapData);
    // Help needs no --root, although an empty argument list is an error.
    EXPECT_EQ(ParseOptions({"--help"}).status, Status::Help);
    EXPECT_NE(UsageText().find("--root DIR"), std::string::npos);
}

TEST(OptionsTest, PublishAndServeForms) {
    const ParseResult publish = ParseOptions({"publish", "--root", "r", "--cache", "c", "--threads", "2"});
    ASSERT_EQ(publish.status, Status::Run) << publish.error;
    EXPECT_EQ(publish.options.mode, Mode::Publish);
    // The watch interval is in milliseconds, unlike the two timeouts, which are in seconds.
    const ParseResult serve = ParseOptions(
        {"serve", "--cache", "c", "--read-only", "--proxy-protocol", "--metrics", "127.0.0.1:9100", "--watch", "250"});
    ASSERT_EQ(serve.status, Status::Run) << serve.error;
    EXPECT_EQ(serve.options.mode, Mode::Serve);
    EXPECT_TRUE(serve.options.proxyProtocol);
    EXPECT_EQ(serve.options.metricsAddress, "127.0.0.1");
    EXPECT_EQ(serve.options.metricsPort, 9100);
    EXPECT_EQ(serve.options.watchInterval, std::chrono::milliseconds(250));
    const ParseResult oneCommand = ParseOptions({"--root", "r", "--proxy-protocol"});
    ASSERT_EQ(oneCommand.status, Status::Run) << oneCommand.error;
    EXPECT_EQ(oneCommand.options.mode, Mode::PublishAndServe);

    // Most rows use options valid elsewhere but wrong for the chosen form. In the last two serve
    // rows the value is at fault: 9100 has no address before it, and -1 is negative.
    const std::vector<std::vector<std::string>> wrong = {
        {"publish", "--root", "r"},   // where would the snapshot go
        {"publish", "--cache", "c"},  // nothing to publish
        {"publish", "--root", "r", "--cache", "c", "--listen", "127.0.0.1:1"},
        {"serve"},                                 // nothing to serve
        {"serve", "--cache", "c", "--root", "r"},  // serve never reads the root
        {"serve", "--cache", "c", "--metrics", "9100"},
        {"serve", "--cache", "c", "--watch", "-1"},
        {"--root", "r", "--read-only"},  // the one-command form writes its cache
    };
    for (const auto& args : wrong) {
        std::string joined;
        for (const auto& arg : args) joined += arg + " ";
        EXPECT_EQ(ParseOptions(args).status, Status::Error) << joined;
    }
}

TEST(OptionsTest, DefaultCacheFolderLiesBesideTheRoot) {
    EXPECT_EQ(DefaultCacheFolder("/srv/game"), "/srv/game.zarn-cache");
    // The trailing slash must go before the suffix is added; "/srv/game/.zarn-cache" would lie
    // inside the root, which CheckFolders refuses.
    EXPECT_EQ(DefaultCacheFolder("/srv/game/"), "/srv/game.zarn-cache");
    // Nothing can lie beside "/", so an empty path says there is no default.
    EXPECT_TRUE(DefaultCacheFolder("/").empty());
}

}  // namespace
}  // namespace zarn::server
