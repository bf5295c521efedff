// What a player on a poor line meets: the link dropped mid-update (by a
// scripted server after N chunks, by the real server killed and started again
// on its port, by a server that stays down), and the whole update's progress
// figures while data arrives at a known pace. All over real TCP on 127.0.0.1,
// the engine on its own worker as the front ends run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Texts.h"
#include "files/WirePath.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"
#include "net/ServerSettings.h"
#include "net/cLocalUser.h"
#include "platform/Clock.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestData.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/UpdateWorker.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using test::ScriptedConnection;
using test::ScriptedServer;
using Bytes = std::vector<std::uint8_t>;

// Short pauses, so that the retries are not waited out at the real 1, 2 and 4 s.
const std::vector<std::uint32_t> kShortPauses{20, 40, 80};

using test::Error;
using test::Pack;
using test::Text;
using test::UpdatingFile;

using test::RecordOf;

Bytes Uint32(std::uint32_t value) {
    const auto bytes = EncodeFileSize(value);
    return Bytes(bytes.begin(), bytes.end());
}

// How many times the statuses say "connecting".
long ConnectingCount(const std::vector<std::string>& statuses) {
    return std::count(statuses.begin(), statuses.end(), Text(kTextConnecting));
}

class UpdateRetryTest : public ::testing::Test {
protected:
    void UseServer(std::uint16_t port) { m_server = test::LoopbackServer(port); }
    UpdateSetup Setup(ConnectionTimeouts timeouts = {}) {
        return {TcpConnectionFactory(m_server, timeouts), m_dir.Path().string(), kShortPauses};
    }
    std::optional<std::string> Installed(const std::string& path) const {
        return test::ReadRegularFile(m_dir.Path() / path);
    }

    test::TempDir m_dir;
    test::RecordingSink m_sink;
    ServerSettings m_server;
};

// A server that drops the link at a given point of the first connection: the
// engine reconnects, asks for the list again, fetches only what is not
// installed yet, and completes. The statuses show the reconnect.
TEST_F(UpdateRetryTest, ScriptedServerDroppingTheLinkAfterNChunks) {
    const std::string small = test::RandomBytes(5000, 1);
    // Random, so it packs to about as much: above the size that unpacks while
    // it downloads, so a drop mid-file also stops an unpacking under way.
    const std::string big = test::RandomBytes(30 * kChunkSize, 2);
    const Bytes packedBig = Pack(big);
    const std::size_t bigChunks = (packedBig.size() + kChunkSize - 1) / kChunkSize;
    const std::vector<FileRecord> list{RecordOf(u"Game\\small.dat", small), RecordOf(u"Game\\data\\big.dat", big)};
    struct Case {
        const char* what;
        bool inList;         // drop halfway through the list
        std::size_t chunks;  // else: chunks of the big file sent before the drop
    };
    const Case cases[] = {
        {"during the list", true, 0},
        {"after the size, no chunk", false, 0},
        {"after 1 chunk", false, 1},
        {"after all chunks but the last", false, bigChunks - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::RecordingSink sink;
        std::vector<std::string> secondRequests;
        ScriptedServer server([&](ScriptedConnection& connection) {
            if (!connection.Handshake()) return;
            test::ScriptedFrame request;
            const bool first = server.Connections() == 1;
            if (first && c.inList) {
                EXPECT_TRUE(connection.Receive(request));
                std::uint8_t record[kFileRecordSize];
                EncodeFileRecord(list[0], std::span<std::uint8_t, kFileRecordSize>(record));
                EXPECT_TRUE(connection.Send(FileListEntry, record));
                connection.Reset();
                return;
            }
            EXPECT_TRUE(connection.AnswerList(list));
            PathField path{};
            while (connection.ExpectFileRequest(&path)) {
                const std::string name = Utf16ToUtf8(PathView(path)).value_or("?");
                if (!first) secondRequests.push_back(name);
                if (name == "Game\\small.dat") {
                    EXPECT_TRUE(connection.SendFileData(Pack(small)));
                    continue;
                }
                if (!first) {
                    EXPECT_TRUE(connection.SendFileData(packedBig));
                    continue;
                }
                EXPECT_TRUE(connection.Send(FileSize, Uint32(static_cast<std::uint32_t>(packedBig.size()))));
                for (std::size_t i = 0; i < c.chunks; ++i) {
                    Bytes chunk(kChunkSize, 0);
                    std::copy_n(packedBig.begin() + static_cast<std::ptrdiff_t>(i * kChunkSize),
                                std::min(kChunkSize, packedBig.size() - i * kChunkSize), chunk.begin());
                    EXPECT_TRUE(connection.Send(FileChunk, chunk));
                }
                connection.Reset();
                return;
            }
        });
        UseServer(server.Port());
        {
            UpdateWorker worker(sink, {TcpConnectionFactory(m_server), dir.Path().string(), kShortPauses});
            ASSERT_TRUE(worker.Begin());
            ASSERT_TRUE(sink.WaitForEnd());
        }
        EXPECT_EQ(sink.Outcome(), "done");
        EXPECT_TRUE(server.WaitForScripts(2));
        EXPECT_EQ(server.Connections(), 2);
        EXPECT_EQ(test::ReadRegularFile(dir.Path() / "Game/small.dat"), small);
        EXPECT_TRUE(test::ReadRegularFile(dir.Path() / "Game/data/big.dat") == big);
        EXPECT_TRUE(test::TemporaryFilesBelow(dir.Path()).empty());
        const std::vector<std::string> statuses = sink.Statuses();
        EXPECT_EQ(ConnectingCount(statuses), 2) << "the first connect and one reconnect";
        if (c.inList) {
            EXPECT_THAT(secondRequests, ElementsAreArray({"Game\\small.dat", "Game\\data\\big.dat"}));
        } else {
            EXPECT_THAT(secondRequests, ElementsAreArray({"Game\\data\\big.dat"})) << "small.dat is not fetched twice";
            EXPECT_EQ(statuses.back(), Text(kTextApplyChanges));
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), UpdatingFile(1, 1)), statuses.end());
        }
        // The whole update's progress never goes backwards across the reconnect and ends complete.
        const std::vector<OverallProgress> overall = sink.Overall();
        ASSERT_FALSE(overall.empty());
        for (std::size_t i = 1; i < overall.size(); ++i) EXPECT_GE(overall[i].doneBytes, overall[i - 1].doneBytes);
        EXPECT_EQ(overall.back().doneBytes, small.size() + big.size());
        EXPECT_EQ(overall.back().totalBytes, small.size() + big.size());
    }
}

// A server that goes away for good: "connecting" after each of the pauses,
// then today's error for a lost link.
TEST_F(UpdateRetryTest, ServerThatStaysDownEndsWithTheLostLinkError) {
    const std::string content = test::RandomBytes(40000, 3);
    std::promise<void> dropped;
    auto server = std::make_unique<ScriptedServer>([&](ScriptedConnection& connection) {
        if (!connection.Handshake()) return;
        EXPECT_TRUE(connection.AnswerList({RecordOf(u"Game\\x.dat", content)}));
        EXPECT_TRUE(connection.ExpectFileRequest());
        connection.Reset();
        dropped.set_value();
    });
    UseServer(server->Port());
    // A pause long enough for the listener to be gone before the first reconnect.
    UpdateWorker worker(m_sink, {TcpConnectionFactory(m_server), m_dir.Path().string(), {300, 20, 20}});
    ASSERT_TRUE(worker.Begin());
    ASSERT_EQ(dropped.get_future().wait_for(20s), std::future_status::ready);
    server.reset();
    ASSERT_TRUE(m_sink.WaitForEnd());
    EXPECT_EQ(m_sink.Outcome(), Error(kTextConnectionLost));
    const std::vector<std::string> statuses = m_sink.Statuses();
    EXPECT_EQ(ConnectingCount(statuses), 4) << "the first connect and three reconnects";
    EXPECT_EQ(statuses.back(), Text(kTextConnecting));
    EXPECT_FALSE(Installed("Game/x.dat"));
}

// Cancel while the engine waits out a pause: the worker stops at once, not
// after the pause.
TEST_F(UpdateRetryTest, CancelDuringAPauseEndsAtOnce) {
    std::promise<void> dropped;
    ScriptedServer server([&](ScriptedConnection& connection) {
        if (!connection.Handshake()) return;
        EXPECT_TRUE(connection.AnswerList({RecordOf(u"Game\\x.dat", "data")}));
        EXPECT_TRUE(connection.ExpectFileRequest());
        connection.Reset();
        if (server.Connections() == 1) dropped.set_value();
    });
    UseServer(server.Port());
    auto worker = std::make_unique<UpdateWorker>(
        m_sink, UpdateSetup{TcpConnectionFactory(m_server), m_dir.Path().string(), {60000, 60000, 60000}});
    ASSERT_TRUE(worker->Begin());
    ASSERT_EQ(dropped.get_future().wait_for(20s), std::future_status::ready);
    // A missed pause fails here instead of waiting for ctest's time-out.
    ASSERT_TRUE(test::Eventually([&] { return worker->State() == UpdateState::RetryPause; }, 20s));
    // A minute's pause is not waited out (the bound is half of it, far above any step).
    const std::uint64_t start = platform::TickCountMs();
    worker.reset();
    EXPECT_LT(platform::TickCountMs() - start, 30000u);
    EXPECT_EQ(m_sink.Outcome(), "");
    EXPECT_EQ(server.Connections(), 1);
}

// The real server killed (SIGKILL) in the middle of a large file and started
// again on the same port: the run completes, the file installed before the
// kill is not fetched again.
TEST_F(UpdateRetryTest, RealServerKilledAndRestartedMidDownload) {
    test::TempDir published;
    test::TempDir cache;
    const std::string first = test::RandomBytes(20000, 4);
    const std::string big = test::RandomBytes(3 * 1024 * 1024, 5);
    published.Write("Game/a_first.dat", first);
    published.Write("Game/b_big.dat", big);
    const std::vector<std::string> args{"--root", published.Path().string(), "--cache", cache.Path().string()};
    test::ServerProcess server{ZARN_SERVER_BINARY};
    ASSERT_TRUE(server.Start(args)) << server.Log();
    const std::uint16_t port = server.Port();
    UseServer(port);
    // Paced at 1 MiB/s, so that the kill surely lands mid-file.
    ConnectionTimeouts paced;
    paced.receiveBytesPerSecond = 1024 * 1024;
    UpdateWorker worker(m_sink, {TcpConnectionFactory(m_server, paced), m_dir.Path().string(), {200, 1000, 3000}});
    ASSERT_TRUE(worker.Begin());
    ASSERT_TRUE(m_sink.WaitFor([](const std::vector<test::SinkEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const test::SinkEvent& e) {
                   return e.kind == test::SinkEvent::Kind::Progress && e.chunkCount == 10;
               }) >= 1;
    }));
    server.SendSignal(SIGKILL);
    server.Wait(5s);
    ASSERT_TRUE(server.Start(args, 60s, port)) << server.Log();

    ASSERT_TRUE(m_sink.WaitForEnd(60s));
    EXPECT_EQ(m_sink.Outcome(), "done");
    EXPECT_EQ(Installed("Game/a_first.dat"), first);
    EXPECT_EQ(Installed("Game/b_big.dat"), big);
    const std::vector<std::string> statuses = m_sink.Statuses();
    EXPECT_GE(ConnectingCount(statuses), 2);
    // After the reconnect only the big file is left: "1/1", never "1/2" again.
    const auto reconnect = std::find(statuses.begin() + 1, statuses.end(), Text(kTextConnecting));
    ASSERT_NE(reconnect, statuses.end());
    EXPECT_EQ(std::count(reconnect, statuses.end(), UpdatingFile(1, 2)), 0);
    EXPECT_EQ(std::count(reconnect, statuses.end(), UpdatingFile(1, 1)), 1);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// A scripted server that sends each chunk after a fixed pause: the engine's
// figures (bytes, speed, time left) against what that pace gives. Only
// generous bounds: the machine may be busy.
TEST_F(UpdateRetryTest, ProgressFiguresFollowAKnownPace) {
    struct Case {
        std::size_t size;                 // unpacked bytes (random, so packed is about the same)
        std::chrono::milliseconds pause;  // between chunks
    };
    const Case cases[] = {{24 * kChunkSize, 40ms}, {12 * kChunkSize, 100ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.pause.count()) + " ms");
        const std::string content = test::RandomBytes(c.size, 6);
        const Bytes packed = Pack(content);
        ScriptedServer server([&](ScriptedConnection& connection) {
            if (!connection.Handshake()) return;
            EXPECT_TRUE(connection.AnswerList({RecordOf(u"Game\\paced.dat", content)}));
            EXPECT_TRUE(connection.ExpectFileRequest());
            EXPECT_TRUE(connection.Send(FileSize, Uint32(static_cast<std::uint32_t>(packed.size()))));
            for (std::size_t at = 0; at < packed.size(); at += kChunkSize) {
                std::this_thread::sleep_for(c.pause);
                Bytes chunk(kChunkSize, 0);
                std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(at), std::min(kChunkSize, packed.size() - at),
                            chunk.begin());
                EXPECT_TRUE(connection.Send(FileChunk, chunk));
            }
            // Until the launcher is done: closed any sooner, while a slow
            // machine still installs the file, the launcher would reconnect.
            connection.WaitForClose();
        });
        UseServer(server.Port());
        test::TempDir dir;
        test::RecordingSink sink;
        const std::uint64_t start = platform::TickCountMs();
        {
            UpdateWorker worker(sink, {TcpConnectionFactory(m_server), dir.Path().string(), kShortPauses});
            ASSERT_TRUE(worker.Begin());
            ASSERT_TRUE(sink.WaitForEnd());
        }
        const std::uint64_t elapsedMs = platform::TickCountMs() - start;
        EXPECT_EQ(sink.Outcome(), "done");

        const std::vector<OverallProgress> overall = sink.Overall();
        ASSERT_GE(overall.size(), 2u);
        EXPECT_EQ(overall.front().doneBytes, 0u);
        EXPECT_EQ(overall.back().doneBytes, c.size);
        // Throttled: about ten reports a second, never one per chunk at this pace's worst.
        EXPECT_LE(overall.size(), elapsedMs / 100 + 3);
        const double paceBytesPerSecond =
            static_cast<double>(kChunkSize) * 1000.0 / static_cast<double>(c.pause.count());
        int withSpeed = 0;
        for (std::size_t i = 0; i < overall.size(); ++i) {
            const OverallProgress& p = overall[i];
            EXPECT_EQ(p.totalBytes, c.size);
            if (i > 0) {
                EXPECT_GE(p.doneBytes, overall[i - 1].doneBytes);
            }
            if (p.bytesPerSecond == 0) continue;
            ++withSpeed;
            EXPECT_GT(static_cast<double>(p.bytesPerSecond), paceBytesPerSecond / 4) << i;
            EXPECT_LT(static_cast<double>(p.bytesPerSecond), paceBytesPerSecond * 4) << i;
            if (p.doneBytes < p.totalBytes) {
                // Time left is the bytes left at the measured speed.
                const double expected =
                    static_cast<double>(p.totalBytes - p.doneBytes) / static_cast<double>(p.bytesPerSecond);
                EXPECT_NEAR(static_cast<double>(p.secondsLeft), expected, 1.0) << i;
            }
        }
        EXPECT_GT(withSpeed, 0) << "a second or more of data gives a speed";
    }
}

}  // namespace
}  // namespace zarn
