// The update's setup that every front end starts from: the server the options
// name is where the setup's connections go, --verify and the install folder
// are carried over, and a bad rate is an error value in the install folder's
// language. (What each front end shows for it: the console and window tests.)
#include "app/LauncherSetup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "app/Texts.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"

namespace zarn {
namespace {

TEST(LauncherSetupTest, ConnectionsGoToTheServerTheOptionsName) {
    test::ScriptedServer server([](test::ScriptedConnection& connection) {
        if (connection.Handshake()) connection.WaitForClose();
    });
    const test::TempDir install;
    LauncherOptions options;
    options.server = test::LoopbackServer(server.Port());
    options.verify = true;

    LauncherSetup settled = SettleLauncherSetup(options, install.Path().string());
    auto* setup = std::get_if<UpdateSetup>(&settled);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->installFolder, install.Path().string());
    EXPECT_EQ(setup->inventoryMode, InventoryMode::Verify);
    std::unique_ptr<ServerConnection> connection = setup->connect();
    ASSERT_NE(connection, nullptr);
    connection->SetActivityCallback([] {});
    ASSERT_TRUE(connection->Open());
    ASSERT_TRUE(connection->Start());
    EXPECT_TRUE(test::Eventually([&] { return connection->GetLinkState() == LinkState::Ready; }));
    connection.reset();
    EXPECT_TRUE(server.WaitForScripts(1));
}

TEST(LauncherSetupTest, ABadRateIsAnErrorInTheInstallFoldersLanguage) {
    const test::TempDir install;
    install.Write("Game/lang.sav", std::string("\0\0\0\0", 4));
    install.Write("launcher.ini", "[download]\nlimit_rate=fast\n");
    g_language.store(kRussian);

    const LauncherSetup settled = SettleLauncherSetup(LauncherOptions{}, install.Path().string());
    const auto* error = std::get_if<SetupError>(&settled);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->exitStatus, kExitUsage);
    EXPECT_EQ(g_language.load(), kEnglish);
    EXPECT_EQ(error->text, BadRateLimitText("fast", "launcher.ini"));
}

}  // namespace
}  // namespace zarn
