// Whole update runs. The tables of what a server can get wrong run in-process,
// the engine stepped on the test's thread against an in-memory connection
// (ScriptedConnectionFake); a few runs go over real TCP on 127.0.0.1, against
// the real update server and a scripted one, on the engine's own worker. Each
// run works in a fresh install folder, passed to the engine (never the working
// folder). The Windows build runs the in-process cases only
// (ZARN_IN_PROCESS_ONLY): it has neither the scripted server nor the server
// process beside it.
#include "update/UpdateMachine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/Texts.h"
#include "files/SafeFileWriter.h"
#include "files/WirePath.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"
#include "net/ServerSettings.h"
#include "net/cLocalUser.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedConnectionFake.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/UpdateWorker.h"
#ifndef ZARN_IN_PROCESS_ONLY
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#endif

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using test::Error;
using test::Pack;
using test::RecordOf;
using test::Text;
using test::UpdatingFile;
#ifndef ZARN_IN_PROCESS_ONLY
using test::ScriptedConnection;
using test::ScriptedServer;
#endif
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunk = static_cast<std::uint32_t>(kChunkSize);

std::string DiskPath(std::u16string_view wire) {
    std::string disk = Utf16ToUtf8(wire).value_or("?");
    std::replace(disk.begin(), disk.end(), '\\', '/');
    return disk;
}

// Compressible but not trivially: half text, half noise.
std::string GameData(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = (i / 512) % 2 ? static_cast<char>(random()) : "vertex "[i % 7];
    return data;
}

// Every path below `folder`, relative to it, sorted.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(fs::relative(entry.path(), folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The engine's wake-ups (the connection's activity, the end of each install),
// counted, so that a test stepping the engine can rest until the next one.
class WakeCount {
public:
    std::function<void()> Callback() {
        return [this] {
            {
                std::lock_guard lock(m_mutex);
                ++m_count;
            }
            m_woken.notify_all();
        };
    }
    std::uint64_t Count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Whether a wake-up came after the `seen`th, waiting up to `timeout`.
    bool WaitBeyond(std::uint64_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_woken.wait_for(lock, timeout, [&] { return m_count > seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    std::uint64_t m_count = 0;
};

// Steps `machine` on this thread, as its worker would, until it is Stopped or
// waits for something the test has not provided: an idle step after which no
// wake-up comes (the fake connection never makes the engine wait for the
// network; the install threads wake it after each install).
void StepUntilIdleOrStopped(UpdateMachine& machine, WakeCount& wakes) {
    while (machine.State() != UpdateState::Stopped) {
        const std::uint64_t seen = wakes.Count();
        if (machine.Step()) continue;
        if (!wakes.WaitBeyond(seen, std::chrono::seconds(10))) return;
    }
}

// The usual server: accepts at once, answers the list request with `list` and
// each file request with `answerFile` (nothing when unset).
void ServeList(test::FakeServerLink& link, std::vector<FileRecord> list,
               std::function<void(test::FakeServerLink&)> answerFile = {}) {
    link.onSend = [list = std::move(list), answerFile = std::move(answerFile)](test::FakeServerLink& server,
                                                                               const test::SentMessage& sent) {
        if (sent.id == FileListRequest) server.QueueList(list);
        if (sent.id == FileRequest && answerFile) answerFile(server);
    };
}

class UpdateMachineTest : public ::testing::Test {
protected:
    UpdateMachineTest() {
        fs::create_directories(m_outside);
        fs::create_directories(m_install);
    }

    void UseServer(std::uint16_t port) { m_tcpServer = test::LoopbackServer(port); }

    // The tables here see a lost link end the run at once; reconnecting has tests of its own.
    UpdateSetup FakeSetup() { return {m_link.Factory(), m_install.string(), {}}; }
    UpdateSetup TcpSetup() { return {TcpConnectionFactory(m_tcpServer), m_install.string()}; }

    // A whole run in-process against m_link; its outcome ("" when it stalls).
    std::string RunFake(test::RecordingSink& sink) {
        {
            WakeCount wakes;
            UpdateMachine machine(sink, wakes.Callback(), FakeSetup());
            StepUntilIdleOrStopped(machine, wakes);
        }
        EXPECT_EQ(m_link.ConnectionsAlive(), 0) << "the engine releases its connection";
        return sink.Outcome();
    }
    std::string RunFake() { return RunFake(m_sink); }

    // A whole run on the update worker over real TCP, as the front ends run it; its outcome.
    std::string RunTcp(test::RecordingSink& sink) {
        UpdateWorker worker(sink, TcpSetup());
        EXPECT_TRUE(worker.Begin());
        EXPECT_TRUE(sink.WaitForEnd());
        return sink.Outcome();
    }

    std::optional<std::string> Installed(const std::string& path) const {
        return test::ReadRegularFile(m_install / path);
    }

    test::TempDir m_dir;
    fs::path m_install = m_dir.Path() / "install";
    fs::path m_outside = m_dir.Path() / "outside";
    test::FakeServerLink m_link;
    test::RecordingSink m_sink;
    ServerSettings m_tcpServer;  // where TcpSetup connects
};

#ifndef ZARN_IN_PROCESS_ONLY
// --- Over real TCP: the real update server ------------------------------------------

class RealServerRunTest : public UpdateMachineTest {
protected:
    void Publish(const std::string& path, const std::string& content) {
        m_dir.Write("published/" + path, content);
        m_published[path] = content;
    }

    bool StartServer() {
        if (!m_server.Start(
                {"--root", (m_dir.Path() / "published").string(), "--cache", (m_dir.Path() / "cache").string()}))
            return false;
        UseServer(m_server.Port());
        return true;
    }

    void TearDown() override {
        if (m_server.Running()) {
            EXPECT_EQ(m_server.Stop(), 0) << m_server.Log();
        }
    }

    std::map<std::string, std::string> m_published;
    test::ServerProcess m_server{ZARN_SERVER_BINARY};
};

TEST_F(RealServerRunTest, InstallsEverythingThenFindsEverythingCurrent) {
    Publish("Game/KoltGame.exe", "#!/bin/sh\necho started \"$1\"\n");
    Publish("Game/bin/tool", std::string("\x7f"
                                         "ELF\x02\x01\x01\x00",
                                         8) +
                                 GameData(3000, 1));
    Publish("Game/data/big.dat", GameData(100000, 2));  // several chunks
    Publish("Game/data/deeper/empty.txt", "");
    Publish("readme.txt", "no folder on the way");
    m_dir.Write("install/Game/data/big.dat", std::string(300000, 'x'));  // stale and longer
    m_dir.Write("install/Game/saves/mine.sav", "the player's");          // not listed: left alone
    ASSERT_TRUE(StartServer());

    EXPECT_EQ(RunTcp(m_sink), "done");

    std::vector<std::string> statuses{Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo)};
    for (int i = 1; i <= 5; ++i) {
        statuses.push_back(UpdatingFile(i, 5));
        statuses.push_back(Text(kTextApplyChanges));
    }
    EXPECT_THAT(m_sink.Statuses(), ElementsAreArray(statuses));
    for (const auto& [path, content] : m_published) EXPECT_EQ(Installed(path), content) << path;
    EXPECT_EQ(Installed("Game/saves/mine.sav"), "the player's");
    EXPECT_TRUE(test::TemporaryFilesBelow(m_install).empty());
    const auto mode = [this](const char* path) { return fs::status(m_install / path).permissions() & fs::perms::mask; };
    EXPECT_EQ(mode("Game/KoltGame.exe"), fs::perms(0755));
    EXPECT_EQ(mode("Game/bin/tool"), fs::perms(0755));
    EXPECT_EQ(mode("Game/data/big.dat"), fs::perms(0644));

    // Each file's progress starts at 0 of its compressed size and counts every chunk up to the last.
    const auto progress = m_sink.Progress();
    std::size_t at = 0;
    int files = 0;
    while (at < progress.size()) {
        const std::uint32_t packed = progress[at].first;
        const std::int32_t chunks = static_cast<std::int32_t>((packed + kChunk - 1) / kChunk);
        for (std::int32_t chunk = 0; chunk <= chunks; ++chunk, ++at) {
            ASSERT_LT(at, progress.size());
            EXPECT_EQ(progress[at], std::make_pair(packed, chunk));
        }
        ++files;
    }
    EXPECT_EQ(files, 5);

    // The second run finds everything under Game current. The inventory covers
    // only Game, so a file listed outside it is fetched on every run.
    test::RecordingSink second;
    fs::remove(m_install / "readme.txt");
    EXPECT_EQ(RunTcp(second), "done");
    EXPECT_THAT(second.Statuses(), ElementsAre(Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo),
                                               UpdatingFile(1, 1), Text(kTextApplyChanges)));
    EXPECT_EQ(Installed("readme.txt"), m_published["readme.txt"]);
}

// --- Over real TCP: a scripted server ----------------------------------------------

// Before the link is ready, a failure ends the run with "No connection".
TEST_F(UpdateMachineTest, NobodyListeningEndsTheRunWithNoConnection) {
    std::uint16_t closedPort = 0;
    {
        ScriptedServer gone([](ScriptedConnection&) {});
        closedPort = gone.Port();
    }
    UseServer(closedPort);
    EXPECT_EQ(RunTcp(m_sink), Error(kTextNoConnection));
    EXPECT_THAT(m_sink.Statuses(), ElementsAre(Text(kTextConnecting)));
}

// Destroying the worker mid-file is the front end's cancel: the old file stays
// whole, no temporary file is left, and the server sees the connection end.
TEST_F(UpdateMachineTest, CancelMidFileLeavesTheOldFile) {
    m_dir.Write("install/Game/data/x.dat", "old");
    const std::string content = GameData(200000, 8);
    const Bytes packed = Pack(content);
    ASSERT_GT(packed.size(), 2 * kChunkSize);
    std::promise<void> cancelled;
    ScriptedServer server([&](ScriptedConnection& connection) {
        EXPECT_TRUE(connection.Handshake());
        EXPECT_TRUE(connection.AnswerList({RecordOf(u"Game\\data\\x.dat", content)}));
        EXPECT_TRUE(connection.ExpectFileRequest());
        EXPECT_TRUE(connection.Send(FileSize, EncodeFileSize(static_cast<std::uint32_t>(packed.size()))));
        EXPECT_TRUE(connection.Send(FileChunk, Bytes(packed.begin(), packed.begin() + kChunkSize)));
        cancelled.get_future().wait_for(20s);
        EXPECT_TRUE(connection.WaitForClose());
    });
    UseServer(server.Port());
    {
        UpdateWorker worker(m_sink, TcpSetup());
        ASSERT_TRUE(worker.Begin());
        ASSERT_TRUE(m_sink.WaitFor([](const std::vector<test::SinkEvent>& events) {
            return std::any_of(events.begin(), events.end(), [](const test::SinkEvent& e) {
                return e.kind == test::SinkEvent::Kind::Progress && e.chunkCount == 1;
            });
        }));
    }
    cancelled.set_value();
    EXPECT_TRUE(server.WaitForScripts(1));
    EXPECT_EQ(m_sink.Outcome(), "");
    EXPECT_EQ(Installed("Game/data/x.dat"), "old");
    EXPECT_THAT(test::TemporaryFilesBelow(m_install), IsEmpty());
}

#endif  // ZARN_IN_PROCESS_ONLY

// --- In-process, against the fake connection ---------------------------------------

TEST_F(UpdateMachineTest, NothingToFetchEndsRightAfterTheListWithoutARequest) {
    struct Case {
        const char* what;
        bool localCopies;
        std::vector<FileRecord> list;
    };
    const Case cases[] = {
        {"empty list", false, {}},
        {"everything current", true, {RecordOf(u"Game\\a", "alpha"), RecordOf(u"Game\\b\\c", "gamma")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSink sink;
        if (c.localCopies) {
            m_dir.Write("install/Game/a", "alpha");
            m_dir.Write("install/Game/b/c", "gamma");
        }
        ServeList(m_link, c.list);
        EXPECT_EQ(RunFake(sink), "done");
        EXPECT_EQ(m_link.FileRequests(), 0);
        EXPECT_THAT(sink.Statuses(),
                    ElementsAre(Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo)));
    }
}

// A stop asked for while the inventory runs (the player left during a long
// --verify) ends it between files: the run stops without an end of its own
// (the front end has gone), fetches nothing and writes no state.
TEST_F(UpdateMachineTest, AStopDuringTheInventoryEndsTheRunQuietly) {
    for (const InventoryMode mode : {InventoryMode::Trusted, InventoryMode::Verify}) {
        SCOPED_TRACE(mode == InventoryMode::Verify ? "verify" : "trusted");
        for (int i = 0; i < 20; ++i) m_dir.Write("install/Game/f" + std::to_string(i), "local " + std::to_string(i));
        ServeList(m_link, {RecordOf(u"Game\\f0", "server 0"), RecordOf(u"Game\\new", "new")});
        std::stop_source stop;
        stop.request_stop();
        UpdateSetup setup = FakeSetup();
        setup.inventoryMode = mode;
        setup.stop = stop.get_token();
        test::RecordingSink sink;
        {
            WakeCount wakes;
            UpdateMachine machine(sink, wakes.Callback(), setup);
            StepUntilIdleOrStopped(machine, wakes);
            EXPECT_EQ(machine.State(), UpdateState::Stopped);
        }
        EXPECT_EQ(sink.Outcome(), "");
        EXPECT_EQ(m_link.FileRequests(), 0);
        EXPECT_FALSE(fs::exists(m_install / "Game.zarn-state"));
        EXPECT_EQ(Installed("Game/f0"), "local 0");
    }
}

// The engine asks for the list once the link is Ready, then for each file it
// plans to fetch, by its path, in list order.
TEST_F(UpdateMachineTest, AsksForTheListThenEachMissingFileByPath) {
    const std::string content = GameData(3000, 9);
    m_dir.Write("install/Game/current", "same");
    ServeList(m_link,
              {RecordOf(u"Game\\current", "same"), RecordOf(u"Game\\a", content), RecordOf(u"Game\\b\\c", content)},
              [&](test::FakeServerLink& server) { server.QueueFile(Pack(content)); });
    EXPECT_EQ(RunFake(), "done");
    const std::vector<test::SentMessage> sent = m_link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, FileListRequest);
    EXPECT_THAT(sent[0].payload, IsEmpty());
    const std::u16string paths[] = {u"Game\\a", u"Game\\b\\c"};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i + 1].id, FileRequest);
        ASSERT_EQ(sent[i + 1].payload.size(), kPathFieldSize);
        const PathField path =
            DecodePath(std::span<const std::uint8_t, kPathFieldSize>(sent[i + 1].payload.data(), kPathFieldSize));
        EXPECT_EQ(PathView(path), paths[i]);
    }
    EXPECT_EQ(Installed("Game/b/c"), content);
}

// A list may name one path more than once: each entry is judged on its own,
// and a file that is not current is fetched and installed as often as it is
// named, one install after the other, whether small or unpacked while it
// arrives.
TEST_F(UpdateMachineTest, APathListedTwiceIsJudgedAndFetchedTwice) {
    struct Case {
        const char* what;
        std::string content;
        bool current;
        int requests;  // of five entries, four of them the same path
    };
    const Case cases[] = {
        {"missing", GameData(3000, 5), false, 5},
        {"missing and large", GameData(1024 * 1024, 6), false, 5},
        {"current", "same", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSink sink;
        fs::remove_all(m_install / "Game");
        if (c.current) m_dir.Write("install/Game/a.dat", c.content);
        const FileRecord repeated = RecordOf(u"Game\\a.dat", c.content);
        const Bytes packed = Pack(c.content);
        const std::vector<FileRecord> list = {repeated, repeated, RecordOf(u"Game\\b.dat", "b"), repeated, repeated};
        m_link.onSend = [&](test::FakeServerLink& server, const test::SentMessage& sent) {
            if (sent.id == FileListRequest) server.QueueList(list);
            if (sent.id != FileRequest) return;
            const PathField path =
                DecodePath(std::span<const std::uint8_t, kPathFieldSize>(sent.payload.data(), kPathFieldSize));
            server.QueueFile(PathView(path) == u"Game\\b.dat" ? Pack("b") : packed);
        };
        EXPECT_EQ(RunFake(sink), "done");
        EXPECT_EQ(m_link.FileRequests(), c.requests);
        EXPECT_EQ(Installed("Game/a.dat"), c.content);
        EXPECT_EQ(Installed("Game/b.dat"), "b");
        EXPECT_THAT(test::TemporaryFilesBelow(m_install), IsEmpty());
    }
}

// A file is fetched in ceil(compressed length / 12288) chunks; the bytes past
// the length in the last chunk are never used.
TEST_F(UpdateMachineTest, ChunkCountFollowsTheCompressedLength) {
    struct Case {
        std::uint32_t packedLength;
        std::int32_t chunks;
        bool installed;
    };
    const std::string content = GameData(5000, 3);
    const Case cases[] = {
        {12288, 1, true}, {12289, 2, true}, {1, 1, false},  // one byte is no bzip2 stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packedLength);
        test::RecordingSink sink;
        fs::remove_all(m_install / "Game");
        Bytes packed = Pack(content);
        if (c.installed) {
            ASSERT_LE(packed.size(), c.packedLength);
        }
        packed.resize(c.packedLength, 0);  // bzip2 ignores what follows its stream's end
        ServeList(m_link, {RecordOf(u"Game\\x.dat", content)},
                  [&](test::FakeServerLink& server) { server.QueueFile(packed); });
        EXPECT_EQ(RunFake(sink), c.installed ? "done" : Error(kTextInternalError4));
        EXPECT_EQ(m_link.FileRequests(), 1);

        std::vector<std::pair<std::uint32_t, std::int32_t>> progress;
        for (std::int32_t chunk = 0; chunk <= c.chunks; ++chunk) progress.emplace_back(c.packedLength, chunk);
        EXPECT_THAT(sink.Progress(), ElementsAreArray(progress));
        EXPECT_EQ(Installed("Game/x.dat"), c.installed ? std::optional(content) : std::nullopt);
    }
}

// A message that its state does not expect ends the run with that state's
// text, and nothing queued after it is looked at.
TEST_F(UpdateMachineTest, UnexpectedMessagesEndTheRun) {
    enum Where { InList, AwaitingSize, AwaitingData };
    struct Case {
        Where where;
        std::uint32_t id;
        std::size_t payload;
        TextId text;
    };
    const Case cases[] = {
        {InList, FileSize, 4, kTextInternalError1},
        {InList, FileChunk, kChunkSize, kTextInternalError1},
        {InList, 65003, 200, kTextInternalError1},
        {InList, 65006, 0, kTextInternalError1},
        {InList, FileListEntry, kFileRecordSize - 1, kTextInternalError1},  // a short entry
        {AwaitingSize, FileListEntry, kFileRecordSize, kTextInternalError2},
        {AwaitingSize, FileChunk, kChunkSize, kTextInternalError2},
        {AwaitingSize, FileSize, 3, kTextInternalError2},  // a short size
        {AwaitingSize, 65003, 200, kTextInternalError2},
        {AwaitingSize, 65006, 0, kTextInternalError2},
        {AwaitingData, FileSize, 4, kTextInternalError3},
        {AwaitingData, FileListEnd, 0, kTextInternalError3},
        {AwaitingData, FileChunk, kChunkSize - 1, kTextInternalError3},  // a short chunk
        {AwaitingData, 65003, 200, kTextInternalError3},
        {AwaitingData, 65006, 0, kTextInternalError3},
    };
    const std::string content = GameData(3000, 4);
    Bytes chunk = Pack(content);
    const auto size = EncodeFileSize(static_cast<std::uint32_t>(chunk.size()));
    chunk.resize(kChunkSize, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.where << ", id " << c.id << ", " << c.payload << " bytes");
        test::RecordingSink sink;
        // The unexpected message, then what would have completed the interrupted step.
        const auto answer = [&](test::FakeServerLink& server) {
            server.Queue(c.id, Bytes(c.payload, 0));
            if (c.where == InList) server.Queue(FileListEnd);
            if (c.where == AwaitingSize) server.Queue(FileSize, size);
            server.Queue(FileChunk, chunk);
        };
        m_link.onSend = [&](test::FakeServerLink& server, const test::SentMessage& sent) {
            if (sent.id == FileListRequest && c.where == InList) return answer(server);
            if (sent.id == FileListRequest) return server.QueueList({RecordOf(u"Game\\x.dat", content)});
            if (c.where == AwaitingData) server.Queue(FileSize, size);
            answer(server);
        };
        EXPECT_EQ(RunFake(sink), Error(c.text));
        EXPECT_EQ(m_link.FileRequests(), c.where == InList ? 0 : 1);
        EXPECT_FALSE(fs::exists(m_install / "Game"));
        EXPECT_THAT(Listing(m_dir.Path()), ElementsAre("install", "outside"));
    }
}

// Paths from the server are checked as they arrive: one that could reach
// outside the install folder ends the run before anything is fetched.
TEST_F(UpdateMachineTest, UnsafePathsEndTheRunBeforeAnyDownload) {
    const std::u16string badPaths[] = {
        u"",
        u"..",
        u"..\\x",
        u"Game\\..\\..\\x",
        u"Game\\.\\x",
        u".",
        u"\\x",
        u"\\\\host\\x",
        u"/etc/x",
        u"Game/x",
        u"C:\\x",
        u"C:x",
        u"Game\\a:b",
        u"Game\\\\x",
        u"Game\\x\\",
        u"Game\\\x01x",
        u"Game\\\xd800x",
        u"Game\\CON",
        u"Game\\nul.txt",
        u"Game\\x.",
        u"Game\\x ",
        u"Game\\a?b.txt",
        u"Game\\*",
        u"Game\\\"x\"",
        u"Game\\a<b",
        u"Game\\a>b",
        u"Game\\a|b",
        u"GAME\\GOOD",
    };
    std::vector<FileRecord> entries;
    for (const std::u16string& bad : badPaths) {
        FileRecord record;
        std::copy(bad.begin(), bad.end(), record.path.begin());
        entries.push_back(record);
    }
    FileRecord unterminated;
    unterminated.path.fill(u'a');
    entries.push_back(unterminated);

    for (const FileRecord& bad : entries) {
        SCOPED_TRACE(DiskPath(PathView(bad.path)));
        test::RecordingSink sink;
        ServeList(m_link, {RecordOf(u"Game\\good", "fine"), bad},
                  [](test::FakeServerLink& server) { server.QueueFile(Pack("fine")); });
        EXPECT_EQ(RunFake(sink), Error(kTextInternalError1));
        EXPECT_EQ(m_link.FileRequests(), 0);
        EXPECT_THAT(Listing(m_dir.Path()), ElementsAre("install", "outside"));
    }
}

TEST_F(UpdateMachineTest, AbsurdSizeRepliesEndTheRun) {
    for (const std::uint32_t size : {0u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(size);
        test::RecordingSink sink;
        // A chunk comes right after the size; there is no room kept for it.
        ServeList(m_link, {RecordOf(u"Game\\x.dat", "data")}, [size](test::FakeServerLink& server) {
            server.Queue(FileSize, EncodeFileSize(size));
            server.Queue(FileChunk, Bytes(kChunkSize, 0));
        });
        EXPECT_EQ(RunFake(sink), Error(kTextInternalError2));
        EXPECT_EQ(m_link.FileRequests(), 1);
        EXPECT_THAT(sink.Progress(), IsEmpty());
        EXPECT_FALSE(fs::exists(m_install / "Game"));
    }
}

// Bad data and places that cannot be written end the run with their own text;
// the old file stays, no temporary file is left, nothing lands outside.
TEST_F(UpdateMachineTest, InstallFailuresEndTheRunWithTheirText) {
    const std::string content = GameData(20000, 5);
    const Bytes packed = Pack(content);
    Bytes corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0x5a;
    FileRecord longer = RecordOf(u"Game\\data\\x.dat", content);
    ++longer.size;
    FileRecord otherSum = RecordOf(u"Game\\data\\x.dat", content);
    --otherSum.byteSum;
    // Large enough to unpack on the pool, and found out only at its end, while
    // the next file is already on its way.
    const std::string large = GameData(1'500'000, 9);
    FileRecord largeOtherSum = RecordOf(u"Game\\data\\x.dat", large);
    --largeOtherSum.byteSum;
    struct Case {
        const char* what;
        FileRecord entry;
        Bytes data;
        std::function<void()> prepare;
        TextId text;
    };
    const auto oldFile = [this] { m_dir.Write("install/Game/data/x.dat", "old"); };
    const Case cases[] = {
        {"corrupt data", RecordOf(u"Game\\data\\x.dat", content), corrupt, oldFile, kTextInternalError4},
        {"fewer bytes than listed", longer, packed, oldFile, kTextInternalError4},
        {"another byte sum than listed", otherSum, packed, oldFile, kTextInternalError4},
        {"a large file's byte sum differs", largeOtherSum, Pack(large), oldFile, kTextInternalError4},
        {"a folder in the file's place", RecordOf(u"Game\\data\\x.dat", content), packed,
         [this] { m_dir.Write("install/Game/data/x.dat/old", "old"); }, kTextUpdateFailed},
        {"a linked folder pointing outside", RecordOf(u"Game\\data\\x.dat", content), packed,
         [this] {
             fs::create_directories(m_install / "Game");
             fs::create_directory_symlink(m_outside, m_install / "Game/data");
         },
         kTextUpdateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_install / "Game");
        c.prepare();
        test::RecordingSink sink;
        // The next file is requested while the failing one installs, and may
        // arrive whole before the failure is known: it is never installed.
        int answered = 0;
        const Bytes next = Pack("never installed");
        ServeList(m_link, {c.entry, RecordOf(u"Game\\next", "never installed")},
                  [&](test::FakeServerLink& server) { server.QueueFile(answered++ == 0 ? c.data : next); });
        EXPECT_EQ(RunFake(sink), Error(c.text));
        const int requests = m_link.FileRequests();
        // Today's order of lines; the next file's line only when it was requested.
        std::vector<std::string> statuses{Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo),
                                          UpdatingFile(1, 2), Text(kTextApplyChanges)};
        if (requests == 2) statuses.push_back(UpdatingFile(2, 2));
        if (requests == 2 && sink.Statuses().size() == statuses.size() + 1) statuses.push_back(Text(kTextApplyChanges));
        EXPECT_THAT(sink.Statuses(), ElementsAreArray(statuses));
        EXPECT_GE(requests, 1);
        EXPECT_LE(requests, 2);
        EXPECT_EQ(Installed("Game/data/x.dat").value_or("old"), "old");
        EXPECT_EQ(Installed("Game/data/x.dat/old").value_or("old"), "old");
        EXPECT_FALSE(fs::exists(m_install / "Game/next"));
        EXPECT_THAT(test::TemporaryFilesBelow(m_install), IsEmpty());
        EXPECT_TRUE(fs::is_empty(m_outside));
    }
}

// The lost link is noticed before the queue is read: chunks that came before
// the loss complete nothing.
TEST_F(UpdateMachineTest, LinkLostWithChunksStillQueuedInstallsNothing) {
    const std::string content = GameData(40000, 6);
    ServeList(m_link, {RecordOf(u"Game\\x.dat", content)}, [&](test::FakeServerLink& server) {
        server.QueueFile(Pack(content));
        server.SetLinkState(LinkState::Failed);
    });
    UpdateMachine machine(
        m_sink, [] {}, FakeSetup());
    while (machine.State() != UpdateState::WaitFileSize) ASSERT_TRUE(machine.Step());

    EXPECT_TRUE(machine.Step());
    EXPECT_EQ(m_sink.Outcome(), Error(kTextConnectionLost));
    EXPECT_EQ(machine.State(), UpdateState::Stopped);
    EXPECT_FALSE(machine.Step()) << "a stopped run has nothing to do";
    EXPECT_THAT(m_sink.Progress(), IsEmpty());
    EXPECT_FALSE(fs::exists(m_install / "Game/x.dat"));
}

// A connection that cannot be made ends the run with "Internet error"; one
// that fails before it is Ready, with "No connection". Either way the
// connection is released and the next run makes a fresh one.
TEST_F(UpdateMachineTest, ConnectionFailuresBeforeReady) {
    struct Case {
        const char* what;
        bool openFails;
        bool startFails;
        TextId text;
    };
    const Case cases[] = {
        {"no socket", true, false, kTextInternetError},
        {"no worker", false, true, kTextInternetError},
        {"connect or hello failed", false, false, kTextNoConnection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSink sink;
        m_link.openFails = c.openFails;
        m_link.startFails = c.startFails;
        m_link.afterStart = LinkState::Failed;
        const int before = m_link.ConnectionsMade();
        EXPECT_EQ(RunFake(sink), Error(c.text));
        EXPECT_EQ(m_link.ConnectionsMade(), before + 1);
        EXPECT_THAT(sink.Statuses(), ElementsAre(Text(kTextConnecting)));
        EXPECT_THAT(m_link.Sent(), IsEmpty());
    }

    SCOPED_TRACE("no connection made at all");
    test::RecordingSink sink;
    WakeCount wakes;
    UpdateMachine machine(sink, wakes.Callback(),
                          {[] { return std::unique_ptr<ServerConnection>(); }, m_install.string()});
    StepUntilIdleOrStopped(machine, wakes);
    EXPECT_EQ(sink.Outcome(), Error(kTextInternetError));
}

// Waiting for the server is not work: such steps say so, and change nothing.
TEST_F(UpdateMachineTest, StepsThatOnlyWaitReportNothingToDo) {
    m_link.afterStart = LinkState::Handshake;
    UpdateMachine machine(
        m_sink, [] {}, FakeSetup());

    EXPECT_TRUE(machine.Step());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(machine.Step()) << "connected, the acceptance not yet in";
    EXPECT_EQ(machine.State(), UpdateState::WaitConnection);

    m_link.SetLinkState(LinkState::Ready);
    EXPECT_TRUE(machine.Step());
    EXPECT_EQ(machine.State(), UpdateState::ReceiveFileList);
    EXPECT_FALSE(machine.Step()) << "the list not yet in";

    m_link.SetLinkState(LinkState::Failed);
    EXPECT_TRUE(machine.Step());
    EXPECT_EQ(machine.State(), UpdateState::Stopped);
    EXPECT_EQ(m_sink.Outcome(), Error(kTextConnectionLost));
    EXPECT_THAT(m_sink.Statuses(), ElementsAre(Text(kTextConnecting), Text(kTextConnected)));
}

// A front end that throws while taking the news must not leave the run hanging.
TEST_F(UpdateMachineTest, AnExceptionLeavingAStepEndsTheRun) {
    class ThrowingSink : public test::RecordingSink {
    public:
        void PostProgress(std::uint32_t, std::int32_t) override { throw std::runtime_error("front end broke"); }
    };
    ThrowingSink sink;
    const std::string content = GameData(1000, 7);
    ServeList(m_link, {RecordOf(u"Game\\x.dat", content)},
              [&](test::FakeServerLink& server) { server.QueueFile(Pack(content)); });
    EXPECT_EQ(RunFake(sink), Error(kTextUpdateFailed));
}

}  // namespace
}  // namespace zarn
