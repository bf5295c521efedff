// The update's setup that every front end starts from: the server the options
// name is where the setup's connections go, --verify and the install folder
// are carried over, and a bad rate is an error value in the install folder's
// language. (What each front end shows for it: the console and window tests.)
#include "app/LauncherSetup.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/Texts.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"

namespace zarn {
namespace {

TEST(LauncherSetupTest, ConnectionsGoToTheServerTheOptionsName) {
    // The script holds its side open after the handshake until the client closes, so it ends only
    // once the test drops its connection.
    test::ScriptedServer server([](test::ScriptedConnection& connection) {
        if (connection.Handshake()) connection.WaitForClose();
    });
    const test::TempDir install;
    LauncherOptions options;
    options.server = test::LoopbackServer(server.Port());
    options.verify = true;

    LauncherSetup settled = SettleLauncherSetup(options, install.Path().string());
    // get_if gives null when the variant holds a SetupError, which the ASSERT turns into a failure
    // before the pointer is used.
    auto* setup = std::get_if<UpdateSetup>(&settled);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->installFolder, install.Path().string());
    EXPECT_EQ(setup->inventoryMode, InventoryMode::Verify);
    std::unique_ptr<ServerConnection> connection = setup->connect();
    ASSERT_NE(connection, nullptr);
    connection->SetActivityCallback([] {});
    ASSERT_TRUE(connection->Open());
    ASSERT_TRUE(connection->Start());
    // The handshake finishes some time after Start returns, so the state is polled instead of read
    // once.
    EXPECT_TRUE(test::Eventually([&] { return connection->GetLinkState() == LinkState::Ready; }));
    // Destroying the connection closes it and releases the script from WaitForClose; the wait
    // below depends on this coming first.
    connection.reset();
    EXPECT_TRUE(server.WaitForScripts(1));
}

TEST(LauncherSetupTest, ABadRateIsAnErrorInTheInstallFoldersLanguage) {
    const test::TempDir install;
    // The length is given because a string built from the literal alone would end at its first
    // zero byte and leave the file empty.
    install.Write("Game/lang.sav", std::string("\0\0\0\0", 4));
    install.Write("launcher.ini", "[download]\nlimit_rate=fast\n");
    // Starting from another language shows that the English found below comes from lang.sav and
    // not from an earlier value.
    g_language.store(kRussian);

    const LauncherSetup settled = SettleLauncherSetup(LauncherOptions{}, install.Path().string());
    const auto* error = std::get_if<SetupError>(&settled);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->exitStatus, kExitUsage);
    EXPECT_EQ(g_language.load(), kEnglish);
    // The expected text is built after the setup has settled the language, and it names
    // launcher.ini because the bad value came from there and not from an option.
    EXPECT_EQ(error->text, BadRateLimitText("fast", "launcher.ini"));
}

TEST(LauncherSetupTest, AnHttpAddressSelectsTheReleaseWithItsConnectionsAndRate) {
    const test::TempDir install;
    // The file's 3 applies where the command line gives no --connections; the second case passes
    // 16, which takes precedence.
    install.Write("launcher.ini", "[download]\nconnections = 3\n");
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> url;  // nothing: the update server's protocol
        // Compared only when an address is expected, so the 0 in the last case is a filler.
        unsigned connections;
    };
    const std::vector<Case> cases = {
        {{"--server", "https://cdn.example.com/game/"}, "https://cdn.example.com/game/", 3},
        {{"--server", "http://127.0.0.1:8080/g/", "--connections", "16", "--limit-rate", "1M"},
         "http://127.0.0.1:8080/g/",
         16},
        // The last --server wins: a bare HOST:PORT is the update server again.
        {{"--server", "http://127.0.0.1:8080/g/", "--server", "127.0.0.1:4527"}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        const ParsedLauncherOptions parsed = ParseLauncherOptions(c.args);
        ASSERT_EQ(parsed.command, ParsedLauncherOptions::Command::Run) << parsed.error;
        const LauncherSetup settled = SettleLauncherSetup(parsed.options, install.Path().string());
        const auto* setup = std::get_if<UpdateSetup>(&settled);
        ASSERT_NE(setup, nullptr);
        // An ASSERT, because the lines below dereference both optionals; with the update server
        // both are empty and the loop moves on.
        ASSERT_EQ(setup->http.has_value(), c.url.has_value());
        if (!c.url) continue;
        EXPECT_EQ(setup->http->baseUrl, *c.url);
        EXPECT_EQ(setup->http->maxInFlight, c.connections);
        // The only rate among the cases is 1M, or 1048576 bytes per second. Without a limit the
        // field is 0.
        EXPECT_EQ(setup->http->bytesPerSecond, parsed.options.limitRate ? 1024u * 1024u : 0u);
    }
}

// Both ends of the range are probed: 0 is too few and 65 too many, and 8x shows that the whole
// text must be a number. The file holds a bad value throughout, yet the last three cases expect
// the option's value and name in the error, so an option is used in place of the file's entry.
// Only the first case, with no option set, reports launcher.ini.
TEST(LauncherSetupTest, ConnectionsOutOfRangeAreAnError) {
    const test::TempDir install;
    install.Write("launcher.ini", "[download]\nconnections=many\n");
    for (const auto& [options, value, source] :
         std::vector<std::tuple<LauncherOptions, std::string, std::string>>{
             {LauncherOptions{}, "many", "launcher.ini"},
             {LauncherOptions{.connections = "0"}, "0", "--connections"},
             {LauncherOptions{.connections = "65"}, "65", "--connections"},
             {LauncherOptions{.connections = "8x"}, "8x", "--connections"}}) {
        const LauncherSetup settled = SettleLauncherSetup(options, install.Path().string());
        const auto* error = std::get_if<SetupError>(&settled);
        ASSERT_NE(error, nullptr) << value;
        EXPECT_EQ(error->text, BadConnectionsText(value, source));
    }
}

}  // namespace
}  // namespace zarn
