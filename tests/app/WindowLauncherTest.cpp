// The real zarn-launcher binary with its window, in an X session of its own
// (a fresh Xvfb), against the real update server and a news page served over HTTP
// by a real web server (Python's http.server): the window appears borderless
// at its designed size, loads the news, brings the game up to date, starts it
// and ends with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/RecordingGame.h"
#include "tests/support/Eventually.h"
#include "tests/support/LauncherProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// The first line of `text` that starts with `prefix`, empty when there is none.
std::string LineStartingWith(const std::string& text, const std::string& prefix) {
    for (const std::string& line : test::LauncherProcess::Lines(text)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) return line.substr(start);
    }
    return {};
}

// The values of a list such as " 0x2, 0x1, 0x0".
std::vector<unsigned long> HexValues(const std::string& list) {
    std::vector<unsigned long> values;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoul(item, nullptr, 16));
    return values;
}

// Width and height from a PNG file's header; 0 x 0 when it is not one.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& path) {
    const std::string bytes = test::ReadWholeFile(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto at = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
        return value;
    };
    return {at(16), at(20)};
}

// Starts Python's web server on a port the system picks; 0 when it did not come up.
std::uint16_t StartNewsServer(test::LauncherProcess& web, const fs::path& folder) {
    if (!web.Start({"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.string(), "0"}, folder))
        return 0;
    // It says "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ...".
    std::uint16_t port = 0;
    test::Eventually(
        [&] {
            const std::string out = web.Stdout();
            const std::size_t at = out.find(" port ");
            if (at == std::string::npos || out.find(" (", at) == std::string::npos) return false;
            port = static_cast<std::uint16_t>(std::stoi(out.substr(at + 6)));
            return true;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(50));
    return port;
}

// AddressSanitizer builds: the launcher's X connection loads D-Bus, whose few
// allocations kept until exit the leak checker cannot trace back through the
// library (no frame pointers) to suppress them. The leak check of the window's
// own code runs in LauncherWindowTest, in one process without X.
void SkipLeakCheckOfChildren() {
#if defined(__SANITIZE_ADDRESS__)
    const char* current = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(current ? current : "") + (current && *current ? ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
}

TEST(WindowLauncherTest, UpdatesInItsWindowShowsTheNewsAndStartsTheGame) {
    SkipLeakCheckOfChildren();
    test::TempDir published;
    test::TempDir cache;
    test::TempDir install;
    const std::string big = test::RandomBytes(200000, 7);  // 17 chunks: random data does not compress
    published.Write("Game/KoltGame.exe", test::kRecordingGameScript);
    published.Write("Game/readme.txt", "Welcome to the game.\n");
    published.Write("Game/data/world.bin", big);
    install.Write("Game/lang.sav", std::string("\0\0\0\0", 4));

    test::ServerProcess server(ZARN_SERVER_BINARY);
    ASSERT_TRUE(server.Start({"--root", published.Path().string(), "--cache", cache.Path().string()})) << server.Log();
    test::LauncherProcess web("/usr/bin/python3");
    const std::uint16_t newsPort = StartNewsServer(web, ZARN_NEWS_FOLDER);
    ASSERT_NE(newsPort, 0) << web.Stderr();

    const fs::path screenshot = install.Path() / "window.png";
    test::LauncherProcess session(ZARN_WITH_XVFB);
    const int status = session.Run(
        {ZARN_WINDOW_SESSION, "ZARN", ZARN_LAUNCHER_BINARY, "--server", "127.0.0.1:" + std::to_string(server.Port()),
         "--news", "http://127.0.0.1:" + std::to_string(newsPort) + "/news/gamenews.html", "--report", "--screenshot",
         screenshot.string()},
        install.Path(), std::chrono::seconds(120));
    const std::string out = session.Stdout();
    ASSERT_EQ(status, 0) << out << session.Stderr();

    // What the X server saw: the designed size, mapped, and no frame asked for
    // (Motif hints: flags with the decorations bit, decorations 0).
    EXPECT_EQ(LineStartingWith(out, "Width:"), "Width: 801") << out;
    EXPECT_EQ(LineStartingWith(out, "Height:"), "Height: 540") << out;
    const std::string hints = LineStartingWith(out, "_MOTIF_WM_HINTS");
    const std::vector<unsigned long> motif = HexValues(hints.substr(hints.find('=') + 1));
    ASSERT_GE(motif.size(), 3u) << out;
    EXPECT_TRUE(motif[0] & 2u) << hints;
    EXPECT_EQ(motif[2], 0u) << hints;

    // What the window reported of itself, and the page really fetched.
    EXPECT_EQ(LineStartingWith(out, "paint").substr(0, 5), "paint") << out;
    EXPECT_NE(LineStartingWith(out, "status").find("Connecting to the update server ..."), std::string::npos) << out;
    const std::string news = LineStartingWith(out, "news");
    EXPECT_EQ(news.substr(news.rfind(' ') + 1), "ok") << out;
    EXPECT_NE(LineStartingWith(out, "game-started"), "") << out;
    EXPECT_NE(web.Stderr().find("\"GET /news/gamenews.html HTTP/1.1\" 200"), std::string::npos) << web.Stderr();

    const fs::path game = install.Path() / "Game";
    EXPECT_EQ(test::ReadWholeFile(game / "readme.txt"), "Welcome to the game.\n");
    EXPECT_EQ(test::ReadWholeFile(game / "data/world.bin"), big);
    test::GameLaunchRecord record;
    ASSERT_TRUE(test::ReadGameLaunchRecord(game, record));
    ASSERT_EQ(record.arguments.size(), 1u);
    EXPECT_EQ(record.arguments[0].size(), 14u) << record.arguments[0];
    EXPECT_EQ(record.workingFolder, fs::canonical(game).string());

    EXPECT_EQ(PngSize(screenshot), (std::pair<std::uint32_t, std::uint32_t>(801, 540)));
    std::error_code ignored;
    fs::copy_file(screenshot, ZARN_SCREENSHOT_COPY, fs::copy_options::overwrite_existing, ignored);
}

// A rate limit that is not a rate: the window says so in a message box (kept
// as a picture) in the player's language, ends with status 64, and nothing is
// downloaded.
TEST(WindowLauncherTest, BadRateLimitIsShownInAMessageBoxAndNothingIsDownloaded) {
    SkipLeakCheckOfChildren();
    test::TempDir published;
    test::TempDir cache;
    test::TempDir install;
    published.Write("Game/data.bin", "never fetched");
    install.Write("Game/lang.sav", std::string("\0\0\0\0", 4));
    install.Write("launcher.ini", "[download]\nlimit_rate = fast\n");
    test::ServerProcess server(ZARN_SERVER_BINARY);
    ASSERT_TRUE(server.Start({"--root", published.Path().string(), "--cache", cache.Path().string()})) << server.Log();

    const fs::path screenshot = install.Path() / "box.png";
    test::LauncherProcess session(ZARN_WITH_XVFB);
    const int status = session.Run({ZARN_LAUNCHER_BINARY, "--server", "127.0.0.1:" + std::to_string(server.Port()),
                                    "--report", "--screenshot", screenshot.string()},
                                   install.Path(), std::chrono::seconds(60));
    EXPECT_EQ(status, 64) << session.Stdout() << session.Stderr();
    EXPECT_NE(LineStartingWith(session.Stdout(), "error").find("The download speed limit \"fast\" (launcher.ini)"),
              std::string::npos)
        << session.Stdout();
    EXPECT_TRUE(fs::is_regular_file(screenshot));
    EXPECT_FALSE(fs::exists(install.Path() / "Game/data.bin"));
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace zarn
