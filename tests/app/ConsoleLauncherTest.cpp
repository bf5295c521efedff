// The real zarn-launcher binary in its console mode, run in a fresh install
// folder against the real update server (or a scripted one where the server
// must misbehave or go slowly), checked by what other programs see: its lines,
// its exit status, the files it leaves and the game it starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/ByteSum.h"
#include "files/FileRecord.h"
#include "files/InventoryState.h"
#include "files/SafeFileWriter.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"
#include "platform/Directory.h"
#include "platform/Socket.h"
#include "tests/app/RecordingGame.h"
#include "tests/support/Eventually.h"
#include "tests/support/LauncherProcess.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kEnglish("\0\0\0\0", 4);
const char* const kConnecting = "Connecting to the update server ...";
const char* const kConnected = "The connection to the update server is established. Check for updates";
const char* const kUpdatingInfo = "Update the information on the files ...";
const char* const kApplyChanges = "Apply changes";
// The test build has no publisher key, and the console launcher says so once, first.
const char* const kUncheckedNote =
    "zarn-launcher: this build has no publisher key; updates are installed without checking the publisher's signature";

// What the console prints for an update of `fileCount` files, in English.
Lines EnglishLinesForUpdate(int fileCount) {
    Lines lines{kConnecting, kConnected, kUpdatingInfo};
    for (int i = 1; i <= fileCount; ++i) {
        lines.push_back("Updating file " + std::to_string(i) + "/" + std::to_string(fileCount));
        lines.push_back(kApplyChanges);
    }
    return lines;
}

// A port on 127.0.0.1 that nobody listens on: one the system handed out and that was closed again.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    { const platform::SocketHandle listener = platform::ListenLoopback(port); }
    return port;
}

class ConsoleLauncherTest : public ::testing::Test {
protected:
    std::vector<std::string> ConsoleArgs(std::uint16_t port) const {
        return {"--console", "--server", "127.0.0.1:" + std::to_string(port)};
    }
    void StartServer() {
        ASSERT_TRUE(m_server.Start({"--root", m_published.Path().string(), "--cache", m_cache.Path().string()}))
            << m_server.Log();
    }
    int RunLauncher(std::uint16_t port) { return m_launcher.Run(ConsoleArgs(port), m_install.Path()); }
    Lines StdoutLines() const { return test::LauncherProcess::Lines(m_launcher.Stdout()); }
    Lines StderrLines() const { return test::LauncherProcess::Lines(m_launcher.Stderr()); }
    std::string LastStderrLine() const {
        const Lines lines = StderrLines();
        return lines.empty() ? std::string() : lines.back();
    }
    // Lines on stderr other than the timing lines of the plan and of the commit.
    Lines StderrNoise() const {
        Lines noise;
        for (const std::string& line : StderrLines())
            if (line.rfind("Time = ", 0) != 0 && line.rfind("Commit = ", 0) != 0) noise.push_back(line);
        return noise;
    }

    test::TempDir m_published;
    test::TempDir m_cache;
    test::TempDir m_install;
    test::ServerProcess m_server{ZARN_SERVER_BINARY};
    test::LauncherProcess m_launcher{ZARN_LAUNCHER_BINARY};
};

TEST_F(ConsoleLauncherTest, FreshInstallStartsTheGameAndASecondRunFindsEverythingCurrent) {
    const std::string big = test::RandomBytes(40000, 1);  // four chunks: random data does not compress
    m_published.Write("Game/KoltGame.exe", test::kRecordingGameScript);
    m_published.Write("Game/readme.txt", "Welcome to the game.\n");
    m_published.Write("Game/data/levels/big.bin", big);
    m_published.Write("Game/empty.dat", "");
    m_install.Write("Game/lang.sav", kEnglish);
    StartServer();

    ASSERT_EQ(RunLauncher(m_server.Port()), 0) << m_launcher.Stderr();
    EXPECT_EQ(StdoutLines(), EnglishLinesForUpdate(4));
    EXPECT_EQ(StderrNoise(), Lines{kUncheckedNote});
    const fs::path game = m_install.Path() / "Game";
    EXPECT_EQ(test::ReadWholeFile(game / "readme.txt"), "Welcome to the game.\n");
    EXPECT_EQ(test::ReadWholeFile(game / "data/levels/big.bin"), big);
    EXPECT_TRUE(fs::is_regular_file(game / "empty.dat"));
    EXPECT_EQ(fs::file_size(game / "empty.dat"), 0u);
    EXPECT_EQ(fs::status(game / "KoltGame.exe").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(game / "readme.txt").permissions(), static_cast<fs::perms>(0644));

    test::GameLaunchRecord record;
    ASSERT_TRUE(test::ReadGameLaunchRecord(game, record));
    ASSERT_EQ(record.arguments.size(), 1u);
    EXPECT_EQ(record.arguments[0].size(), 14u) << record.arguments[0];
    EXPECT_EQ(record.arguments[0].find_first_not_of("0123456789"), std::string::npos) << record.arguments[0];
    EXPECT_EQ(record.workingFolder, fs::canonical(game).string());
    // The launcher blocks SIGINT and SIGTERM for itself; the game must not inherit that.
    EXPECT_EQ(record.blockedSignals, "0000000000000000");
    EXPECT_EQ(record.inheritedSockets, 0);  // the server connection stays with the launcher

    fs::remove(game / "launch.txt");
    ASSERT_EQ(RunLauncher(m_server.Port()), 0) << m_launcher.Stderr();
    EXPECT_EQ(StdoutLines(), (Lines{kConnecting, kConnected, kUpdatingInfo}));
    EXPECT_TRUE(test::ReadGameLaunchRecord(game, record));
}

// A start trusts the sums that the state beside Game vouches for; --verify
// reads every file and repairs one whose bytes went bad behind unchanged stamps
// (simulated by a state that vouches for the good sum over damaged bytes).
TEST_F(ConsoleLauncherTest, VerifyRepairsWhatTheStateVouchedFor) {
    const std::string good = test::RandomBytes(20000, 2);
    m_published.Write("Game/KoltGame.exe", test::kRecordingGameScript);
    m_published.Write("Game/data.bin", good);
    m_install.Write("Game/lang.sav", kEnglish);
    StartServer();
    ASSERT_EQ(RunLauncher(m_server.Port()), 0) << m_launcher.Stderr();
    // The state is taken before the installs: the next start notes the new files.
    ASSERT_EQ(RunLauncher(m_server.Port()), 0) << m_launcher.Stderr();

    const fs::path game = m_install.Path() / "Game";
    const fs::path stateFile = m_install.Path() / "Game.zarn-state";
    std::string bad = good;
    bad[100] ^= 0x55;
    m_install.Write("Game/data.bin", bad);
    const std::string bytes = test::ReadWholeFile(stateFile);
    auto state = ParseInventoryState({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(state.has_value());
    platform::DirectoryReader reader;
    ASSERT_TRUE(reader.Open(game.string()));
    platform::DirectoryEntry entry;
    bool found = false;
    while (reader.Next(entry)) {
        if (entry.name != "data.bin") continue;
        for (InventoryEntry& stored : state->entries) {
            if (stored.path != u"Game\\data.bin") continue;
            stored.stamp = entry.stamp;
            stored.byteSum = AddBytes(0, reinterpret_cast<const std::uint8_t*>(good.data()), good.size());
            found = true;
        }
    }
    ASSERT_TRUE(found);
    // Taken "later" than every file's times, so nothing counts as racily clean.
    state->scanStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                             .count();
    const std::vector<std::uint8_t> encoded = EncodeInventoryState(*state);
    m_install.Write("Game.zarn-state", {reinterpret_cast<const char*>(encoded.data()), encoded.size()});
    fs::last_write_time(stateFile, fs::file_time_type::clock::now() + std::chrono::hours(1));

    fs::remove(game / "launch.txt");
    ASSERT_EQ(RunLauncher(m_server.Port()), 0) << m_launcher.Stderr();
    EXPECT_EQ(StdoutLines(), (Lines{kConnecting, kConnected, kUpdatingInfo}));
    EXPECT_EQ(test::ReadWholeFile(game / "data.bin"), bad);

    std::vector<std::string> args = ConsoleArgs(m_server.Port());
    args.push_back("--verify");
    ASSERT_EQ(m_launcher.Run(args, m_install.Path()), 0) << m_launcher.Stderr();
    EXPECT_EQ(StdoutLines(), EnglishLinesForUpdate(1));
    EXPECT_EQ(test::ReadWholeFile(game / "data.bin"), good);
}

TEST_F(ConsoleLauncherTest, NoServerGivesTheErrorInTheLanguageOfLangSav) {
    const struct {
        const char* what;
        std::optional<std::string> langSav;
        const char* connecting;
        const char* error;
    } cases[] = {
        {"0: English", kEnglish, kConnecting, "No connection to the update server"},
        {"1: Russian", std::string("\1\0\0\0", 4), "Соединение с сервером обновлений...",
         "Нет связи с сервером обновлений"},
        {"2: Ukrainian", std::string("\2\0\0\0", 4), "З'єднання з сервером оновлень ...",
         "Немає зв'язку з сервером оновлень"},
        {"missing: Russian", std::nullopt, "Соединение с сервером обновлений...", "Нет связи с сервером обновлений"},
    };
    const std::uint16_t port = ClosedPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_install.Path() / "Game");
        if (c.langSav) m_install.Write("Game/lang.sav", *c.langSav);
        EXPECT_EQ(RunLauncher(port), 1);
        EXPECT_EQ(StdoutLines(), Lines{c.connecting});
        EXPECT_EQ(StderrLines(), (Lines{kUncheckedNote, c.error}));
    }
}

TEST_F(ConsoleLauncherTest, GameThatCannotStartGivesTheRussianTextAndStatusTwo) {
    m_published.Write("Game/readme.txt", "no game here\n");
    m_install.Write("Game/lang.sav", kEnglish);
    StartServer();

    EXPECT_EQ(RunLauncher(m_server.Port()), 2);
    EXPECT_EQ(StdoutLines(), EnglishLinesForUpdate(1));
    EXPECT_EQ(StderrNoise(), (Lines{kUncheckedNote, "Не удалось запустить игру. Error=2"}));
}

TEST_F(ConsoleLauncherTest, BadCommandLineGivesUsageAndStatus64) {
    const std::vector<std::string> cases[] = {
        {"--console", "--bogus"},
        {"--console", "--server"},
        {"--console", "--server", "127.0.0.1:0"},
        {"--console", "--server", "127.0.0.1:65536"},
        {"--console", "--server", ":4527"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(m_launcher.Run(args, m_install.Path()), 64);
        EXPECT_EQ(m_launcher.Stdout(), "");
        EXPECT_NE(m_launcher.Stderr().find("usage: zarn-launcher"), std::string::npos) << m_launcher.Stderr();
    }
    EXPECT_EQ(m_launcher.Run({"--help"}, m_install.Path()), 0);
    EXPECT_NE(m_launcher.Stdout().find("usage: zarn-launcher"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(m_install.Path()));
}

// A server that sends the one listed file a chunk at a time with pauses, so a
// signal lands while the file is being received.
class SlowFileServer {
public:
    // The record comes first: the server's thread may play the script at once.
    explicit SlowFileServer(const std::string& content)
        : m_packed(test::PackBzip2({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()})),
          m_record(test::RecordOf(u"Game\\big.bin", content)),
          m_server([this](test::ScriptedConnection& connection) { Play(connection); }) {}
    std::uint16_t Port() const { return m_server.Port(); }
    // Waits until a few chunks of the file are out.
    bool WaitUntilSending() const {
        return test::Eventually([this] { return m_sending.load(); }, std::chrono::seconds(20));
    }

private:
    void Play(test::ScriptedConnection& connection) {
        if (!connection.Handshake() || !connection.AnswerList({m_record}) || !connection.ExpectFileRequest()) return;
        if (!connection.Send(FileSize, EncodeFileSize(static_cast<std::uint32_t>(m_packed.size())))) return;
        for (std::size_t offset = 0, sent = 0; offset < m_packed.size(); offset += kChunkSize, ++sent) {
            std::vector<std::uint8_t> chunk(kChunkSize, 0);
            std::copy_n(m_packed.begin() + static_cast<std::ptrdiff_t>(offset),
                        std::min(kChunkSize, m_packed.size() - offset), chunk.begin());
            if (!connection.Send(FileChunk, chunk)) return;
            if (sent == 2) m_sending = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<std::uint8_t> m_packed;
    FileRecord m_record;
    std::atomic<bool> m_sending{false};
    test::ScriptedServer m_server;
};

TEST_F(ConsoleLauncherTest, StopSignalMidFileLeavesTheOldFileAndNoTemporaryFile) {
    const std::string content = test::RandomBytes(3 << 20, 2);  // about 260 chunks: several seconds at this pace
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        m_install.Write("Game/big.bin", "old contents");
        SlowFileServer server(content);
        ASSERT_TRUE(m_launcher.Start(ConsoleArgs(server.Port()), m_install.Path()));
        ASSERT_TRUE(server.WaitUntilSending());
        m_launcher.SendSignal(signal);
        EXPECT_EQ(m_launcher.Wait(), 128 + signal) << m_launcher.Stderr();
        EXPECT_EQ(test::ReadWholeFile(m_install.Path() / "Game/big.bin"), "old contents");
        EXPECT_EQ(test::TemporaryFilesBelow(m_install.Path()), std::vector<fs::path>{});
    }
}

TEST_F(ConsoleLauncherTest, StopSignalWhileTheServerIsSilentEndsTheLauncher) {
    // Accepts and hears the hello, but never answers it.
    test::ScriptedServer server([](test::ScriptedConnection& connection) {
        if (connection.ExpectHello()) connection.WaitForClose();
    });
    ASSERT_TRUE(m_launcher.Start(ConsoleArgs(server.Port()), m_install.Path()));
    test::Eventually([&] { return server.Connections() != 0; }, std::chrono::seconds(20));
    ASSERT_EQ(server.Connections(), 1);
    m_launcher.SendSignal(SIGTERM);
    EXPECT_EQ(m_launcher.Wait(), 128 + SIGTERM) << m_launcher.Stderr();
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// --limit-rate, or launcher.ini's limit_rate: the run cannot be faster than the
// size over the rate (a lower bound only; less the bucket's small first burst).
TEST_F(ConsoleLauncherTest, RateLimitFromTheCommandLineOrLauncherIniHoldsTheRunBack) {
    const std::string data = test::RandomBytes(2 * 1024 * 1024, 9);  // random: packed is as large
    m_published.Write("Game/KoltGame.exe", test::kRecordingGameScript);
    m_published.Write("Game/data.bin", data);
    StartServer();
    struct Case {
        const char* what;
        std::vector<std::string> extraArgs;
        const char* ini;  // launcher.ini, or null
    };
    const Case cases[] = {
        {"--limit-rate", {"--limit-rate", "1M"}, nullptr},
        {"launcher.ini", {}, "; the player's settings\n[Download]\n  limit_rate = 1024K \n"},
        {"the command line wins over launcher.ini", {"--limit-rate", "1m"}, "[download]\nlimit_rate=64M\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir install;
        install.Write("Game/lang.sav", kEnglish);
        if (c.ini != nullptr) install.Write("launcher.ini", c.ini);
        std::vector<std::string> args = ConsoleArgs(m_server.Port());
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(m_launcher.Run(args, install.Path()), 0) << m_launcher.Stderr();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(test::ReadWholeFile(install.Path() / "Game/data.bin"), data);
        // 1 MiB/s: at least the size over the rate, less a tenth of a second's burst.
        const double lowerBound = (static_cast<double>(data.size()) - 0.1 * 1048576.0) / 1048576.0;
        EXPECT_GE(std::chrono::duration<double>(elapsed).count(), lowerBound);
    }
}

// A rate that is not one: the error names the value and where it came from,
// exit status 64, and nothing is downloaded (the server is never asked).
TEST_F(ConsoleLauncherTest, BadRateValuesAreRefusedBeforeAnythingIsDownloaded) {
    m_published.Write("Game/data.bin", "never fetched");
    StartServer();
    struct Case {
        std::vector<std::string> args;
        const char* ini;
        const char* named;  // what the error must quote
    };
    const Case cases[] = {
        {{"--limit-rate", "fast"}, nullptr, "\"fast\" (--limit-rate)"},
        {{"--limit-rate", "0"}, nullptr, "\"0\" (--limit-rate)"},
        {{"--limit-rate", "-1M"}, nullptr, "\"-1M\" (--limit-rate)"},
        {{"--limit-rate", "2X"}, nullptr, "\"2X\" (--limit-rate)"},
        {{"--limit-rate", "1.5.3M"}, nullptr, "\"1.5.3M\" (--limit-rate)"},
        {{"--limit-rate", "99999999999999999999"}, nullptr, "\"99999999999999999999\" (--limit-rate)"},
        {{"--limit-rate", ""}, nullptr, "\"\" (--limit-rate)"},
        {{}, "[download]\nlimit_rate = 2 M\n", "\"2 M\" (launcher.ini)"},
        {{}, "[download]\nlimit_rate=\n", "\"\" (launcher.ini)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        test::TempDir install;
        install.Write("Game/lang.sav", kEnglish);
        if (c.ini != nullptr) install.Write("launcher.ini", c.ini);
        std::vector<std::string> args = ConsoleArgs(m_server.Port());
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(m_launcher.Run(args, install.Path()), 64);
        EXPECT_EQ(m_launcher.Stdout(), "");
        EXPECT_NE(m_launcher.Stderr().find(std::string("The download speed limit ") + c.named), std::string::npos)
            << m_launcher.Stderr();
        EXPECT_FALSE(fs::exists(install.Path() / "Game/data.bin"));
    }
    // In the player's language too.
    test::TempDir install;
    install.Write("Game/lang.sav", std::string("\2\0\0\0", 4));
    std::vector<std::string> args = ConsoleArgs(m_server.Port());
    args.insert(args.end(), {"--limit-rate", "fast"});
    EXPECT_EQ(m_launcher.Run(args, install.Path()), 64);
    EXPECT_NE(m_launcher.Stderr().find("Обмеження швидкості завантаження \"fast\""), std::string::npos)
        << m_launcher.Stderr();
}

}  // namespace
}  // namespace zarn
