// The console launcher killed with SIGKILL at random moments while it installs
// from the real update server, dozens of times: whatever moment the kill hits,
// the game folder holds the old release or the new one, whole: never a part
// of a file, never some files new and others old. A kill during the commit
// leaves its journal, and the game is then the new release as the next start
// finishes it. The next run completes the update and leaves no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/SafeFileWriter.h"
#include "update/CommitJournal.h"
#include "tests/app/RecordingGame.h"
#include "tests/support/Eventually.h"
#include "tests/support/LauncherProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 30;

std::string Text(std::size_t size, const std::string& word) {
    std::string text;
    while (text.size() < size) text += word;
    text.resize(size);
    return text;
}

// One game file: what an install holds before the update (nothing when it is
// new) and what the server publishes.
struct GameFile {
    std::string path;
    std::optional<std::string> before;
    std::string after;
};

// Files of every shape the download treats differently: empty, one byte, one
// chunk exactly and one byte over, many chunks, text that packs well and noise
// that does not, longer and shorter than before, new, and already current.
std::vector<GameFile> GameFiles() {
    std::vector<GameFile> files{
        {"Game/KoltGame.exe", "#!/bin/sh\nexit 0\n", test::kRecordingGameScript},
        {"Game/lang.sav", std::string("\0\0\0\0", 4), std::string("\0\0\0\0", 4)},
        {"Game/empty.dat", "was not empty", ""},
        {"Game/one.dat", std::nullopt, "1"},
        {"Game/data/chunk.bin", test::RandomBytes(500, 1), test::RandomBytes(12288 - 200, 2)},
        {"Game/data/chunk-and-one.bin", test::RandomBytes(12289, 3), test::RandomBytes(12289, 4)},
        {"Game/data/levels/big.pak", Text(900000, "an old level "), test::RandomBytes(300000, 5)},
        {"Game/data/levels/text.txt", std::nullopt, Text(400000, "vertex normal uv ")},
        {"Game/current.txt", "already current", "already current"},
    };
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Game/data/pieces/p" + std::to_string(i) + ".bin";
        files.push_back({name, i % 3 == 0 ? std::nullopt : std::optional(test::RandomBytes(3000 + 997 * i, 10 + i)),
                         test::RandomBytes(1000 + 4099 * i, 40 + i)});
    }
    return files;
}

class CrashConsistencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const GameFile& file : m_files) m_published.Write(file.path, file.after);
        ASSERT_TRUE(m_server.Start({"--root", m_published.Path().string(), "--cache", m_cache.Path().string()}))
            << m_server.Log();
    }

    void TearDown() override {
        if (m_server.Running()) {
            EXPECT_EQ(m_server.Stop(), 0) << m_server.Log();
        }
    }

    // A fresh install folder holding the old files.
    fs::path FreshInstall(int round) {
        const fs::path install = m_installs.Path() / std::to_string(round);
        fs::create_directories(install);
        for (const GameFile& file : m_files) {
            if (!file.before) continue;
            fs::create_directories((install / file.path).parent_path());
            std::ofstream(install / file.path, std::ios::binary) << *file.before;
        }
        return install;
    }

    std::vector<std::string> Args() const {
        return {"--console", "--server", "127.0.0.1:" + std::to_string(m_server.Port())};
    }

    // The game as the next start sees it: with a commit journal left, each
    // file it lists whose temporary file is still there is that file.
    static std::map<std::string, std::optional<std::string>> NextStartView(const fs::path& install,
                                                                           const std::vector<GameFile>& files) {
        std::map<std::string, std::optional<std::string>> view;
        for (const GameFile& file : files) view[file.path] = test::ReadRegularFile(install / file.path);
        const std::optional<std::string> journal = test::ReadRegularFile(install / kCommitJournalPath);
        if (!journal) return view;
        const std::optional<CommitPlan> plan = ParseCommitJournal(*journal);
        EXPECT_TRUE(plan.has_value()) << "a journal the next start refuses:\n" << *journal;
        if (!plan) return view;
        for (const CommitMove& move : plan->moves) {
            const std::optional<std::string> staged = test::ReadRegularFile(install / move.temporary);
            if (staged) view[move.target] = staged;
        }
        return view;
    }

    // The whole game old or the whole game new; true when new.
    bool ExpectOldOrNewRelease(const fs::path& install) {
        const auto view = NextStartView(install, m_files);
        bool allOld = true;
        bool allNew = true;
        for (const GameFile& file : m_files) {
            allOld = allOld && view.at(file.path) == file.before;
            allNew = allNew && view.at(file.path) == file.after;
        }
        EXPECT_TRUE(allOld || allNew) << "a mix of the old and the new release, or a file half written";
        if (!allOld && !allNew) {
            for (const GameFile& file : m_files) {
                const auto& now = view.at(file.path);
                ADD_FAILURE() << file.path << ": " << (now == file.after ? "new" : now == file.before ? "old" : "neither");
            }
        }
        return allNew && !allOld;
    }

    void ExpectCompleteInstall(const fs::path& install) {
        for (const GameFile& file : m_files)
            EXPECT_EQ(test::ReadRegularFile(install / file.path), file.after) << file.path;
        EXPECT_EQ(test::TemporaryFilesBelow(install), std::vector<fs::path>{});
        EXPECT_FALSE(fs::exists(install / kCommitJournalPath));
    }

    const std::vector<GameFile> m_files = GameFiles();
    test::TempDir m_published;
    test::TempDir m_cache;
    test::TempDir m_installs;
    test::ServerProcess m_server{ZARN_SERVER_BINARY};
};

TEST_F(CrashConsistencyTest, KilledAtAnyMomentTheGameIsTheOldOrTheNewReleaseAndTheNextRunCompletes) {
    // When the installs begin and end in a whole run here, so that most kills
    // land among them: the first file's status line marks the beginning.
    const fs::path calibration = FreshInstall(-1);
    test::LauncherProcess first{ZARN_LAUNCHER_BINARY};
    const auto start = Clock::now();
    ASSERT_TRUE(first.Start(Args(), calibration));
    test::Eventually([&] { return first.Stdout().find("Updating file 1/") != std::string::npos; },
                     std::chrono::seconds(30), std::chrono::microseconds(200));
    const auto installsBegin = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(first.Wait(), 0) << first.Stderr();
    const auto installsEnd = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ExpectCompleteInstall(calibration);

    // From a little before the first file (the end of the list) to the end of the last.
    std::mt19937 random(4527);
    std::uniform_int_distribution<long long> moment(installsBegin.count() * 3 / 4, installsEnd.count());
    int killedNew = 0;      // the new release was in place (or its commit journaled)
    int killedMidFile = 0;  // a temporary file was left: the kill hit the staging
    int killedMidCommit = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path install = FreshInstall(round);
        // One kill, or two in a row: a run that starts over the leftovers of a killed one.
        const int kills = 1 + static_cast<int>(random() % 2);
        for (int kill = 0; kill < kills; ++kill) {
            test::LauncherProcess launcher{ZARN_LAUNCHER_BINARY};
            ASSERT_TRUE(launcher.Start(Args(), install));
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            launcher.SendSignal(SIGKILL);
            launcher.Wait();
            const bool updated = ExpectOldOrNewRelease(install);
            if (launcher.KilledBy() == SIGKILL && updated) ++killedNew;
            if (fs::exists(install / kCommitJournalPath)) ++killedMidCommit;
            else if (!test::TemporaryFilesBelow(install).empty()) ++killedMidFile;
        }
        test::LauncherProcess next{ZARN_LAUNCHER_BINARY};
        ASSERT_EQ(next.Run(Args(), install), 0) << next.Stderr() << "\nserver log:\n" << m_server.Log();
        ExpectCompleteInstall(install);
        // The game the last run started (and one a killed run started) may
        // still write its record there: removed once it has finished.
        EXPECT_TRUE(test::Eventually([&] {
            std::error_code error;
            fs::remove_all(install, error);
            return !error;
        }));
    }
    // Not a check of the launcher: a sign that the kills did land among the installs.
    std::printf("%d kills left files staged, %d a commit journal, %d found the new release in place\n", killedMidFile,
                killedMidCommit, killedNew);
}

}  // namespace
}  // namespace zarn
