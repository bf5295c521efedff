// Updates interrupted the two ways a player meets, run end to end in the real
// console launcher with all three of its threads at work (the console thread,
// the update worker and the connection worker), at many different moments:
// a cancel (SIGTERM or SIGINT) while files arrive from the real server, and a
// link that is lost while file chunks are still queued. Run under
// ThreadSanitizer, these are the races of a real update; in every build they
// check what the interruption leaves: whole files only, no temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/ByteSum.h"
#include "files/FileRecord.h"
#include "files/WirePath.h"
#include "files/SafeFileWriter.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"
#include "tests/app/RecordingGame.h"
#include "tests/support/LauncherProcess.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const std::string kEnglish("\0\0\0\0", 4);

std::vector<std::string> ConsoleArgs(std::uint16_t port) {
    return {"--console", "--server", "127.0.0.1:" + std::to_string(port)};
}

struct GameFile {
    std::string path;
    std::string before;
    std::string after;
};

// A cancel at a random moment of an update from the real server, from its
// start to its end: the launcher ends with the signal's status (or, when the
// update was over first, with the game started), each file is whole, old or
// new, and nothing temporary is left.
TEST(InterruptedUpdateTest, CancelAtRandomMomentsLeavesWholeFilesOnly) {
    std::vector<GameFile> files{{"Game/KoltGame.exe", "#!/bin/sh\nexit 0\n", test::kRecordingGameScript}};
    for (int i = 0; i < 8; ++i) {
        files.push_back({"Game/data/f" + std::to_string(i) + ".bin", test::RandomBytes(2000 + 5000 * i, i),
                         test::RandomBytes(30000 + 9000 * i, 100 + i)});
    }
    test::TempDir published;
    test::TempDir cache;
    test::TempDir installs;
    for (const GameFile& file : files) published.Write(file.path, file.after);
    test::ServerProcess server{ZARN_SERVER_BINARY};
    ASSERT_TRUE(server.Start({"--root", published.Path().string(), "--cache", cache.Path().string()})) << server.Log();
    const auto freshInstall = [&](const std::string& name) {
        const fs::path install = installs.Path() / name;
        for (const GameFile& file : files) installs.Write(name + "/" + file.path, file.before);
        installs.Write(name + "/Game/lang.sav", kEnglish);
        return install;
    };

    const auto start = Clock::now();
    test::LauncherProcess calibration{ZARN_LAUNCHER_BINARY};
    ASSERT_EQ(calibration.Run(ConsoleArgs(server.Port()), freshInstall("calibration")), 0) << calibration.Stderr();
    const auto fullRun = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

    std::mt19937 random(1);
    std::uniform_int_distribution<long long> moment(0, fullRun.count());
    std::map<std::string, int> outcomes;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int signal = round % 2 == 0 ? SIGTERM : SIGINT;
        const fs::path install = freshInstall(std::to_string(round));
        test::LauncherProcess launcher{ZARN_LAUNCHER_BINARY};
        ASSERT_TRUE(launcher.Start(ConsoleArgs(server.Port()), install));
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        launcher.SendSignal(signal);
        const int status = launcher.Wait();
        // A signal in the first moments, before the launcher takes signals over,
        // ends it the default way: still before anything is written.
        const bool endedBySignal = status == -1 && launcher.KilledBy() == signal;
        EXPECT_TRUE(status == 128 + signal || status == 0 || endedBySignal)
            << "status " << status << ", signal " << launcher.KilledBy() << "\n"
            << launcher.Stderr();
        int updated = 0;
        for (const GameFile& file : files) {
            const auto now = test::ReadRegularFile(install / file.path);
            EXPECT_TRUE(now == file.before || now == file.after) << file.path;
            updated += now == file.after;
        }
        EXPECT_EQ(test::TemporaryFilesBelow(install), std::vector<fs::path>{});
        const char* when = "after the last file";
        if (status == 0) {
            when = "after the update";
        } else if (endedBySignal) {
            when = "before the launcher took signals over";
        } else if (updated == 0) {
            when = "before the first file";
        } else if (updated < static_cast<int>(files.size())) {
            when = "among the files";
        }
        ++outcomes[when];
    }
    // Not a check of the launcher: where the cancels landed.
    for (const auto& [when, count] : outcomes) std::printf("%d cancels %s\n", count, when.c_str());
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// A server that lists two files, sends the first whole and of the second its
// size and some of its chunks in one write, and then drops the connection: the
// launcher's connection worker queues those chunks and sees the link go while
// the update worker takes them. No part of the second file may be written: the
// launcher reconnects, asks for the second file alone (the first is current
// now) and gets it whole from the next connection.
TEST(InterruptedUpdateTest, LinkLostWhileChunksAreQueuedWritesNoPartOfTheFile) {
    const std::string first = test::RandomBytes(20000, 7);
    const std::string second = test::RandomBytes(200000, 8);  // about seventeen chunks
    const Bytes firstPacked = test::PackBzip2({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()});
    const Bytes secondPacked = test::PackBzip2({reinterpret_cast<const std::uint8_t*>(second.data()), second.size()});
    const std::size_t secondChunks = (secondPacked.size() + kChunkSize - 1) / kChunkSize;
    const std::vector<FileRecord> list{test::RecordOf(u"Game\\first.bin", first),
                                       test::RecordOf(u"Game\\second.bin", second)};

    std::mt19937 random(2);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // From no chunk at all to all but the last.
        const std::size_t sent = random() % secondChunks;
        const bool reset = random() % 2 == 0;
        test::TempDir install;
        std::vector<std::string> laterRequests;  // on the reconnect: path, and second.bin's content then
        std::optional<test::ScriptedServer> server;
        server.emplace([&](test::ScriptedConnection& connection) {
            if (server->Connections() > 1) {
                PathField path{};
                if (!connection.Handshake() || !connection.AnswerList(list) || !connection.ExpectFileRequest(&path))
                    return;
                laterRequests.push_back(Utf16ToUtf8(PathView(path)).value_or("?"));
                laterRequests.push_back(test::ReadRegularFile(install.Path() / "Game/second.bin").value_or("?"));
                connection.SendFileData(secondPacked);
                connection.WaitForClose();
                return;
            }
            if (!connection.Handshake() || !connection.AnswerList(list) || !connection.ExpectFileRequest() ||
                !connection.SendFileData(firstPacked) || !connection.ExpectFileRequest()) {
                return;
            }
            const auto sizeBytes = EncodeFileSize(static_cast<std::uint32_t>(secondPacked.size()));
            Bytes burst = connection.Encode(FileSize, sizeBytes);
            for (std::size_t chunk = 0; chunk < sent; ++chunk) {
                Bytes payload(kChunkSize, 0);
                const std::size_t offset = chunk * kChunkSize;
                std::copy_n(secondPacked.begin() + static_cast<std::ptrdiff_t>(offset),
                            std::min(kChunkSize, secondPacked.size() - offset), payload.begin());
                const Bytes frame = connection.Encode(FileChunk, payload);
                burst.insert(burst.end(), frame.begin(), frame.end());
            }
            connection.SendRaw(burst);
            if (reset) {
                connection.Reset();
            } else {
                connection.Close();
            }
        });
        install.Write("Game/lang.sav", kEnglish);
        install.Write("Game/second.bin", "old second");
        test::LauncherProcess launcher{ZARN_LAUNCHER_BINARY};
        // The update completes; there is no game to start (status 2).
        EXPECT_EQ(launcher.Run(ConsoleArgs(server->Port()), install.Path()), 2) << launcher.Stderr();
        EXPECT_TRUE(server->WaitForScripts(2));
        EXPECT_EQ(server->Connections(), 2);
        EXPECT_EQ(laterRequests, (std::vector<std::string>{"Game\\second.bin", "old second"}))
            << "the reconnect asks for the second file only, and none of it was written before";
        EXPECT_EQ(test::ReadRegularFile(install.Path() / "Game/first.bin"), first);
        EXPECT_EQ(test::ReadRegularFile(install.Path() / "Game/second.bin"), second);
        EXPECT_EQ(test::TemporaryFilesBelow(install.Path()), std::vector<fs::path>{});
    }
}

}  // namespace
}  // namespace zarn
