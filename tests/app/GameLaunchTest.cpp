/*
 * Checks the number handed to the game at launch, the text shown when the launch fails, and the
 * launch itself. The number is tested first as pure arithmetic on fixed file times, then against
 * the system clock. The launch tests put a recording script where the game belongs, below a
 * temporary working folder, and read back what the script was given. Both the working folder and
 * g_language are process-wide, so the tests that change them put them back.
 */
#include "app/GameLaunch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/Texts.h"
#include "tests/app/RecordingGame.h"
#include "tests/support/TempDir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// A file time counts 100 ns ticks, so the number is the time divided by 10000 with the rest
// dropped: 9999 ticks give 0, and 133485408000010000 gives 13348540800001.
TEST(GameLaunchNumberTest, FileTimeInWholeMilliseconds) {
    const struct {
        const char* what;
        std::int64_t fileTime;
        std::int64_t number;
    } cases[] = {
        {"2024-01-01 00:00 UTC", 133485408000000000, 13348540800000},
        {"a tenth of a microsecond before the next millisecond", 133485408000009999, 13348540800000},
        {"one millisecond later", 133485408000010000, 13348540800001},
        {"one second later", 133485408010000000, 13348540801000},
        {"1970-01-01 00:00 UTC", 116444736000000000, 11644473600000},
        {"the epoch itself", 0, 0},
        {"below one millisecond", 9999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LaunchNumberFromFileTime(c.fileTime), c.number);
    }
}

// The UNIX clock in milliseconds, moved to 1601: 11644473600 seconds apart.
std::int64_t MillisecondsSince1601() {
    const auto sinceUnix =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return sinceUnix.count() + 11644473600000;
}

TEST(GameLaunchNumberTest, NowIsTheSystemClockSince1601) {
    const std::int64_t before = MillisecondsSince1601();
    const std::int64_t number = LaunchNumberNow();
    const std::int64_t after = MillisecondsSince1601();
    EXPECT_LE(before, number);
    EXPECT_LE(number, after);
    // Fourteen digits hold from 10^13 ms to just under 10^14 ms after 1601, roughly the years 1917
    // to 4769.
    EXPECT_EQ(std::to_string(number).size(), 14u);
}

TEST(GameLaunchFailedTextTest, RussianWithTheCodeInEveryLanguage) {
    const struct {
        std::uint32_t code;
        const char16_t* text;
    } cases[] = {
        {2, u"Не удалось запустить игру. Error=2"},
        {0, u"Не удалось запустить игру. Error=0"},
        {193, u"Не удалось запустить игру. Error=193"},
        {4294967295u, u"Не удалось запустить игру. Error=4294967295"},
    };
    for (const std::int32_t language : {kEnglish, kRussian, kUkrainian}) {
        g_language = language;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            EXPECT_EQ(GameStartFailedText(c.code), c.text);
        }
    }
    // The global outlives this test. The checks in the loop are EXPECTs, which do not return
    // early, so this line is reached even after a mismatch.
    g_language = kRussian;
}

// Each test runs with a fresh folder as the working folder, as the launcher
// runs in its install folder.
class GameLaunchTest : public ::testing::Test {
protected:
    void SetUp() override { fs::current_path(m_dir.Path()); }
    // Runs before m_dir is destroyed, so the process has left the temporary folder by then.
    void TearDown() override { fs::current_path(m_previous); }

    // Read while the fixture is constructed, before SetUp changes the working folder.
    fs::path m_previous = fs::current_path();
    test::TempDir m_dir;
};

TEST_F(GameLaunchTest, StartsGameFromTheGameFolderWithTheLaunchNumber) {
    const fs::path game = m_dir.Write("Game/KoltGame.exe", test::kRecordingGameScript);
    // Writing the script does not make it executable; without this step the start fails with error
    // 13, as the failure test below shows.
    fs::permissions(game, fs::perms::owner_all, fs::perm_options::add);

    const std::int64_t before = LaunchNumberNow();
    // A nonzero start value proves that a successful start writes 0 itself.
    std::uint32_t errorCode = 12345;
    ASSERT_TRUE(StartGame(errorCode));
    const std::int64_t after = LaunchNumberNow();
    EXPECT_EQ(errorCode, 0u);

    test::GameLaunchRecord record;
    ASSERT_TRUE(test::ReadGameLaunchRecord(m_dir.Path() / "Game", record));
    ASSERT_EQ(record.arguments.size(), 1u);
    const std::int64_t number = std::stoll(record.arguments[0]);
    // std::stoll skips leading blanks and stops at the first character that is not a digit, so
    // only the round trip back to text catches extra characters.
    EXPECT_EQ(record.arguments[0], std::to_string(number));  // plain decimal, nothing around it
    EXPECT_LE(before, number);
    EXPECT_LE(number, after);
    // The canonical path has symbolic links resolved, so a temporary folder reached through one
    // still compares equal.
    EXPECT_EQ(record.workingFolder, fs::canonical(m_dir.Path() / "Game").string());
}

// The codes are errno values: 2 is ENOENT, for a missing folder or file, and 13 is EACCES, for a
// file without the execute bit or a directory in its place.
TEST_F(GameLaunchTest, FailureGivesTheSystemErrorCode) {
    const struct {
        const char* what;
        void (*prepare)(const test::TempDir&);
        std::uint32_t errorCode;
    } cases[] = {
        {"no Game folder", [](const test::TempDir&) {}, 2},
        {"no KoltGame.exe", [](const test::TempDir& dir) { fs::create_directories(dir.Path() / "Game"); }, 2},
        {"KoltGame.exe not executable",
         [](const test::TempDir& dir) { dir.Write("Game/KoltGame.exe", test::kRecordingGameScript); }, 13},
        {"a folder named KoltGame.exe",
         [](const test::TempDir& dir) { fs::create_directories(dir.Path() / "Game/KoltGame.exe"); }, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its own Game folder from nothing, so a file left by the case before
        // cannot change the error.
        fs::remove_all(m_dir.Path() / "Game");
        c.prepare(m_dir);
        // Reset for each case, or the 2 from the first case could pass for the result of the
        // second.
        std::uint32_t errorCode = 0;
        EXPECT_FALSE(StartGame(errorCode));
        EXPECT_EQ(errorCode, c.errorCode);
    }
}

}  // namespace
}  // namespace zarn
