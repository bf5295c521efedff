// Whole update runs over real TCP on 127.0.0.1: against the real update server
// for the normal paths, and against a scripted server for everything a server
// can get wrong. Each run works in a fresh install folder.
#include "update/UpdateMachine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Texts.h"
#include "files/SafeFileWriter.h"
#include "files/WirePath.h"
#include "net/Protocol.h"
#include "net/ServerSettings.h"
#include "net/cLocalUser.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "update/UpdateWorker.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using test::ScriptedConnection;
using test::ScriptedFrame;
using test::ScriptedServer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kChunk = static_cast<std::uint32_t>(kChunkSize);

// What the recording sink keeps: the English text.
std::string Text(std::int32_t id) { return Utf16ToUtf8(GetText(id, kEnglish)).value_or("?"); }
std::string Error(std::int32_t id) { return "error: " + Text(id); }

std::string UpdatingFile(int current, int count) {
    return "Updating file " + std::to_string(current) + "/" + std::to_string(count);
}

std::uint32_t SumOf(std::string_view content) {
    std::uint32_t sum = 0;
    for (const char c : content) sum += static_cast<unsigned char>(c);
    return sum;
}

std::string DiskPath(std::u16string_view wire) {
    std::string disk = Utf16ToUtf8(wire).value_or("?");
    std::replace(disk.begin(), disk.end(), '\\', '/');
    return disk;
}

FileRecord Entry(std::u16string_view path, std::string_view content) {
    FileRecord record;
    EXPECT_TRUE(SetPath(record.path, path));
    record.size = static_cast<std::uint32_t>(content.size());
    record.byteSum = SumOf(content);
    return record;
}

// Through the text's own storage: libbz2 refuses a null source even for no bytes.
Bytes Pack(std::string_view content) {
    return test::PackBzip2({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
}

// Compressible but not trivially: half text, half noise.
std::string GameData(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = (i / 512) % 2 ? static_cast<char>(random()) : "vertex "[i % 7];
    return data;
}

Bytes Uint32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::optional<std::string> ReadFile(const fs::path& path) {
    if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every path below `folder`, relative to it, sorted.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(fs::relative(entry.path(), folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> TemporaryFilesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& path : Listing(folder))
        if (path.ends_with(SafeFileWriter::kTemporarySuffix)) found.push_back(path);
    return found;
}

// Steps `machine` on this thread, as its worker would, until `done` holds.
bool StepUntil(UpdateMachine& machine, const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!machine.Step()) std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

LinkState CurrentLink() { return cLocalUser::Current ? cLocalUser::Current->GetLinkState() : Failed; }

// The usual opening of a scripted conversation: hello, acceptance, the list.
void ServeList(ScriptedConnection& connection, const std::vector<FileRecord>& list) {
    EXPECT_TRUE(connection.Handshake());
    EXPECT_TRUE(connection.AnswerList(list));
}

// After the run's end nothing more may be asked of the server: the next thing
// it sees is the launcher closing the connection. A request is counted and
// answered by closing, so that a faulty launcher fails fast instead of waiting.
void ExpectNoMoreRequests(ScriptedConnection& connection, std::atomic<int>& requests) {
    ScriptedFrame frame;
    if (connection.Receive(frame)) ++requests;
}

class UpdateMachineTest : public ::testing::Test {
protected:
    UpdateMachineTest() { fs::create_directories(m_outside); }

    static void UseServer(std::uint16_t port) {
        ServerSettings settings = DefaultServerSettings();
        settings.host = "127.0.0.1";
        settings.port = port;
        SetServerSettings(settings);
    }

    // A whole run on the update worker, as the front ends run it; its outcome.
    std::string Run(test::RecordingSink& sink) {
        UpdateWorker worker(sink);
        EXPECT_TRUE(worker.Begin());
        EXPECT_TRUE(sink.WaitForEnd());
        return sink.Outcome();
    }
    std::string Run() { return Run(m_sink); }

    // One run against a scripted server; the script's conversation is over when this returns.
    std::string RunScripted(ScriptedServer::Script script) {
        ScriptedServer server(std::move(script));
        UseServer(server.Port());
        const std::string outcome = Run();
        EXPECT_TRUE(server.WaitForScripts(1));
        return outcome;
    }

    test::TempDir m_dir;
    fs::path m_install = m_dir.Path() / "install";
    fs::path m_outside = m_dir.Path() / "outside";
    test::ScopedWorkingFolder m_workingFolder{(fs::create_directories(m_dir.Path() / "install"), m_install)};
    test::RecordingSink m_sink;
};

// --- Against the real update server -------------------------------------------------

class RealServerRunTest : public UpdateMachineTest {
protected:
    void Publish(const std::string& path, const std::string& content) {
        m_dir.Write("published/" + path, content);
        m_published[path] = content;
    }

    bool StartServer() {
        if (!m_server.Start({"--root", (m_dir.Path() / "published").string(), "--cache", (m_dir.Path() / "cache").string()}))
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
    Publish("Game/bin/tool", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + GameData(3000, 1));
    Publish("Game/data/big.dat", GameData(100000, 2));  // several chunks
    Publish("Game/data/deeper/empty.txt", "");
    Publish("readme.txt", "no folder on the way");
    m_dir.Write("install/Game/data/big.dat", std::string(300000, 'x'));  // stale and longer
    m_dir.Write("install/Game/saves/mine.sav", "the player's");          // not listed: left alone
    ASSERT_TRUE(StartServer());

    EXPECT_EQ(Run(), "done");

    std::vector<std::string> statuses{Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo)};
    for (int i = 1; i <= 5; ++i) {
        statuses.push_back(UpdatingFile(i, 5));
        statuses.push_back(Text(kTextApplyChanges));
    }
    EXPECT_THAT(m_sink.Statuses(), ElementsAreArray(statuses));
    for (const auto& [path, content] : m_published) EXPECT_EQ(ReadFile(path), content) << path;
    EXPECT_EQ(ReadFile("Game/saves/mine.sav"), "the player's");
    EXPECT_TRUE(TemporaryFilesBelow(m_install).empty());
    const auto mode = [](const char* path) { return fs::status(path).permissions() & fs::perms::mask; };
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
    fs::remove("readme.txt");
    EXPECT_EQ(Run(second), "done");
    EXPECT_THAT(second.Statuses(), ElementsAre(Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo),
                                               UpdatingFile(1, 1), Text(kTextApplyChanges)));
    EXPECT_EQ(ReadFile("readme.txt"), m_published["readme.txt"]);
}

// --- Against a scripted server ------------------------------------------------------

TEST_F(UpdateMachineTest, NothingToFetchEndsRightAfterTheListWithoutARequest) {
    struct Case {
        const char* what;
        bool localCopies;
        std::vector<FileRecord> list;
    };
    const Case cases[] = {
        {"empty list", false, {}},
        {"everything current", true, {Entry(u"Game\\a", "alpha"), Entry(u"Game\\b\\c", "gamma")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSink sink;
        if (c.localCopies) {
            m_dir.Write("install/Game/a", "alpha");
            m_dir.Write("install/Game/b/c", "gamma");
        }
        std::atomic<int> requests{0};
        ScriptedServer server([&](ScriptedConnection& connection) {
            ServeList(connection, c.list);
            ExpectNoMoreRequests(connection, requests);
        });
        UseServer(server.Port());
        EXPECT_EQ(Run(sink), "done");
        EXPECT_TRUE(server.WaitForScripts(1));
        EXPECT_EQ(requests.load(), 0);
        EXPECT_THAT(sink.Statuses(), ElementsAre(Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo)));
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
        {12288, 1, true},
        {12289, 2, true},
        {1, 1, false},  // one byte is no bzip2 stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packedLength);
        test::RecordingSink sink;
        fs::remove_all("Game");
        Bytes packed = Pack(content);
        if (c.installed) {
            ASSERT_LE(packed.size(), c.packedLength);
        }
        packed.resize(c.packedLength, 0);  // bzip2 ignores what follows its stream's end
        std::atomic<int> requests{0};
        ScriptedServer server([&](ScriptedConnection& connection) {
            ServeList(connection, {Entry(u"Game\\x.dat", content)});
            EXPECT_TRUE(connection.AnswerFile(packed));
            ExpectNoMoreRequests(connection, requests);
        });
        UseServer(server.Port());
        EXPECT_EQ(Run(sink), c.installed ? "done" : Error(kTextInternalError4));
        EXPECT_TRUE(server.WaitForScripts(1));

        std::vector<std::pair<std::uint32_t, std::int32_t>> progress;
        for (std::int32_t chunk = 0; chunk <= c.chunks; ++chunk) progress.emplace_back(c.packedLength, chunk);
        EXPECT_THAT(sink.Progress(), ElementsAreArray(progress));
        EXPECT_EQ(ReadFile("Game/x.dat"), c.installed ? std::optional(content) : std::nullopt);
    }
}

// A message that its state does not expect ends the run with that state's
// text, and nothing that arrives later is looked at.
TEST_F(UpdateMachineTest, UnexpectedMessagesEndTheRun) {
    enum Where { InList, AwaitingSize, AwaitingData };
    struct Case {
        Where where;
        std::uint32_t id;
        std::size_t payload;
        std::int32_t text;
    };
    const Case cases[] = {
        {InList, FileSize, 4, kTextInternalError1},
        {InList, FileChunk, kChunkSize, kTextInternalError1},
        {InList, 65003, 200, kTextInternalError1},
        {InList, 65006, 0, kTextInternalError1},
        {AwaitingSize, FileListEntry, kFileRecordSize, kTextInternalError2},
        {AwaitingSize, FileChunk, kChunkSize, kTextInternalError2},
        {AwaitingSize, 65003, 200, kTextInternalError2},
        {AwaitingSize, 65006, 0, kTextInternalError2},
        {AwaitingData, FileSize, 4, kTextInternalError3},
        {AwaitingData, FileListEnd, 0, kTextInternalError3},
        {AwaitingData, 65003, 200, kTextInternalError3},
        {AwaitingData, 65006, 0, kTextInternalError3},
    };
    const std::string content = GameData(3000, 4);
    Bytes chunk = Pack(content);
    const Bytes size = Uint32(static_cast<std::uint32_t>(chunk.size()));
    chunk.resize(kChunkSize, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.where << ", id " << c.id);
        test::RecordingSink sink;
        std::atomic<int> requests{0};
        ScriptedServer server([&](ScriptedConnection& connection) {
            EXPECT_TRUE(connection.Handshake());
            ScriptedFrame frame;
            EXPECT_TRUE(connection.Receive(frame));
            EXPECT_EQ(frame.id, FileListRequest);
            if (c.where != InList) {
                Bytes record(kFileRecordSize);
                EncodeFileRecord(Entry(u"Game\\x.dat", content), std::span<std::uint8_t, kFileRecordSize>(record));
                EXPECT_TRUE(connection.Send(FileListEntry, record));
                EXPECT_TRUE(connection.Send(FileListEnd));
                EXPECT_TRUE(connection.ExpectFileRequest());
            }
            if (c.where == AwaitingData) {
                EXPECT_TRUE(connection.Send(FileSize, size));
            }
            // In the same write, what would have completed the interrupted step:
            // it is never looked at.
            Bytes batch = connection.Encode(c.id, Bytes(c.payload, 0));
            const auto append = [&batch](const Bytes& frame) { batch.insert(batch.end(), frame.begin(), frame.end()); };
            if (c.where == InList) append(connection.Encode(FileListEnd));
            if (c.where == AwaitingSize) append(connection.Encode(FileSize, size));
            append(connection.Encode(FileChunk, chunk));
            EXPECT_TRUE(connection.SendRaw(batch));
            ExpectNoMoreRequests(connection, requests);
        });
        UseServer(server.Port());
        EXPECT_EQ(Run(sink), Error(c.text));
        EXPECT_TRUE(server.WaitForScripts(1));
        EXPECT_EQ(requests.load(), 0);
        EXPECT_FALSE(fs::exists("Game"));
    }
}

// Paths from the server are checked as they arrive: one that could reach
// outside the install folder ends the run before anything is fetched.
TEST_F(UpdateMachineTest, UnsafePathsEndTheRunBeforeAnyDownload) {
    const std::u16string badPaths[] = {
        u"",           u"..",          u"..\\x",      u"Game\\..\\..\\x", u"Game\\.\\x", u".",
        u"\\x",        u"\\\\host\\x", u"/etc/x",     u"Game/x",          u"C:\\x",     u"C:x",
        u"Game\\a:b",  u"Game\\\\x",   u"Game\\x\\",  u"Game\\\x01x",     u"Game\\\xd800x",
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
        std::atomic<int> requests{0};
        ScriptedServer server([&](ScriptedConnection& connection) {
            ServeList(connection, {Entry(u"Game\\good", "fine"), bad});
            ExpectNoMoreRequests(connection, requests);
        });
        UseServer(server.Port());
        EXPECT_EQ(Run(sink), Error(kTextInternalError1));
        EXPECT_TRUE(server.WaitForScripts(1));
        EXPECT_EQ(requests.load(), 0);
        EXPECT_THAT(Listing(m_dir.Path()), ElementsAre("install", "outside"));
    }
}

TEST_F(UpdateMachineTest, AbsurdSizeRepliesEndTheRun) {
    for (const std::uint32_t size : {0u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(size);
        test::RecordingSink sink;
        std::atomic<int> requests{0};
        ScriptedServer server([&](ScriptedConnection& connection) {
            ServeList(connection, {Entry(u"Game\\x.dat", "data")});
            EXPECT_TRUE(connection.ExpectFileRequest());
            // A chunk comes with the size in one write; there is no room kept for it.
            Bytes batch = connection.Encode(FileSize, Uint32(size));
            const Bytes chunk = connection.Encode(FileChunk, Bytes(kChunkSize, 0));
            batch.insert(batch.end(), chunk.begin(), chunk.end());
            EXPECT_TRUE(connection.SendRaw(batch));
            ExpectNoMoreRequests(connection, requests);
        });
        UseServer(server.Port());
        EXPECT_EQ(Run(sink), Error(kTextInternalError2));
        EXPECT_TRUE(server.WaitForScripts(1));
        EXPECT_THAT(sink.Progress(), IsEmpty());
        EXPECT_FALSE(fs::exists("Game"));
    }
}

// Bad data and places that cannot be written end the run with their own text;
// the old file stays, no temporary file is left, nothing lands outside.
TEST_F(UpdateMachineTest, InstallFailuresEndTheRunWithTheirText) {
    const std::string content = GameData(20000, 5);
    const Bytes packed = Pack(content);
    Bytes corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0x5a;
    FileRecord longer = Entry(u"Game\\data\\x.dat", content);
    ++longer.size;
    FileRecord otherSum = Entry(u"Game\\data\\x.dat", content);
    --otherSum.byteSum;
    struct Case {
        const char* what;
        FileRecord entry;
        Bytes data;
        std::function<void()> prepare;
        std::int32_t text;
    };
    const auto oldFile = [this] { m_dir.Write("install/Game/data/x.dat", "old"); };
    const Case cases[] = {
        {"corrupt data", Entry(u"Game\\data\\x.dat", content), corrupt, oldFile, kTextInternalError4},
        {"fewer bytes than listed", longer, packed, oldFile, kTextInternalError4},
        {"another byte sum than listed", otherSum, packed, oldFile, kTextInternalError4},
        {"a folder in the file's place", Entry(u"Game\\data\\x.dat", content), packed,
         [this] { m_dir.Write("install/Game/data/x.dat/old", "old"); }, kTextUpdateFailed},
        {"a linked folder pointing outside", Entry(u"Game\\data\\x.dat", content), packed,
         [this] {
             fs::create_directories("Game");
             fs::create_directory_symlink(m_outside, "Game/data");
         },
         kTextUpdateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("Game");
        c.prepare();
        test::RecordingSink sink;
        std::atomic<int> requests{0};
        ScriptedServer server([&](ScriptedConnection& connection) {
            ServeList(connection, {c.entry, Entry(u"Game\\next", "never fetched")});
            EXPECT_TRUE(connection.AnswerFile(c.data));
            ExpectNoMoreRequests(connection, requests);
        });
        UseServer(server.Port());
        EXPECT_EQ(Run(sink), Error(c.text));
        EXPECT_TRUE(server.WaitForScripts(1));
        EXPECT_EQ(sink.Statuses().back(), Text(kTextApplyChanges));
        EXPECT_EQ(requests.load(), 0);
        EXPECT_EQ(ReadFile("Game/data/x.dat").value_or("old"), "old");
        EXPECT_EQ(ReadFile("Game/data/x.dat/old").value_or("old"), "old");
        EXPECT_FALSE(fs::exists("Game/next"));
        EXPECT_THAT(TemporaryFilesBelow(m_install), IsEmpty());
        EXPECT_TRUE(fs::is_empty(m_outside));
    }
}

// The lost link is noticed before the queue is read: chunks that came before
// the loss complete nothing.
TEST_F(UpdateMachineTest, LinkLostWithChunksStillQueuedInstallsNothing) {
    const std::string content = GameData(40000, 6);
    ScriptedServer server([&](ScriptedConnection& connection) {
        ServeList(connection, {Entry(u"Game\\x.dat", content)});
        EXPECT_TRUE(connection.AnswerFile(Pack(content)));
        connection.Close();
    });
    UseServer(server.Port());
    UpdateMachine machine(m_sink, [] {});
    ASSERT_TRUE(StepUntil(machine, [&] { return machine.State() == WaitFileSize; }));
    ASSERT_TRUE(server.WaitForScripts(1));
    ASSERT_TRUE(WaitUntil([] { return CurrentLink() == Failed; }));

    EXPECT_TRUE(machine.Step());
    EXPECT_EQ(m_sink.Outcome(), Error(kTextConnectionLost));
    EXPECT_EQ(machine.State(), Stopped);
    EXPECT_FALSE(machine.Step()) << "a stopped run has nothing to do";
    EXPECT_THAT(m_sink.Progress(), IsEmpty());
    EXPECT_FALSE(fs::exists("Game/x.dat"));
}

// Before the link is ready, a failure ends the run with "No connection" and
// the connection is gone.
TEST_F(UpdateMachineTest, ConnectionFailuresBeforeReady) {
    struct Case {
        const char* what;
        ScriptedServer::Script script;
    };
    const Case cases[] = {
        {"closed after the hello", [](ScriptedConnection& c) { EXPECT_TRUE(c.ExpectHello()); }},
        {"hello answered with another message",
         [](ScriptedConnection& c) {
             EXPECT_TRUE(c.ExpectHello());
             EXPECT_TRUE(c.Send(FileListEnd));
             c.WaitForClose();
         }},
        {"reset at once", [](ScriptedConnection& c) { c.Reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSink sink;
        ScriptedServer server(c.script);
        UseServer(server.Port());
        EXPECT_EQ(Run(sink), Error(kTextNoConnection));
        EXPECT_THAT(sink.Statuses(), ElementsAre(Text(kTextConnecting)));
        EXPECT_EQ(cLocalUser::Current, nullptr);
    }

    std::uint16_t closedPort = 0;
    {
        ScriptedServer gone([](ScriptedConnection&) {});
        closedPort = gone.Port();
    }
    SCOPED_TRACE("nobody listening");
    UseServer(closedPort);
    EXPECT_EQ(Run(), Error(kTextNoConnection));
    EXPECT_EQ(cLocalUser::Current, nullptr);
}

// Waiting for the server is not work: such steps say so, and change nothing.
TEST_F(UpdateMachineTest, StepsThatOnlyWaitReportNothingToDo) {
    std::promise<void> accept;
    std::promise<void> close;
    ScriptedServer server([&](ScriptedConnection& connection) {
        EXPECT_TRUE(connection.ExpectHello());
        accept.get_future().wait_for(20s);
        EXPECT_TRUE(connection.SendAccept());
        ScriptedFrame frame;
        EXPECT_TRUE(connection.Receive(frame));
        close.get_future().wait_for(20s);
    });
    UseServer(server.Port());
    UpdateMachine machine(m_sink, [] {});

    EXPECT_TRUE(machine.Step());
    ASSERT_TRUE(WaitUntil([] { return CurrentLink() == Handshake; }));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(machine.Step()) << "connected, the acceptance not yet in";
    EXPECT_EQ(machine.State(), WaitConnection);

    accept.set_value();
    ASSERT_TRUE(StepUntil(machine, [&] { return machine.State() == ReceiveFileList; }));
    EXPECT_FALSE(machine.Step()) << "the list not yet in";

    close.set_value();
    ASSERT_TRUE(server.WaitForScripts(1));
    ASSERT_TRUE(StepUntil(machine, [&] { return machine.State() == Stopped; }));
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
    ScriptedServer server([&](ScriptedConnection& connection) {
        ServeList(connection, {Entry(u"Game\\x.dat", content)});
        EXPECT_TRUE(connection.AnswerFile(Pack(content)));
        connection.WaitForClose();
    });
    UseServer(server.Port());
    EXPECT_EQ(Run(sink), Error(kTextUpdateFailed));
}

// Destroying the worker mid-file is the front end's cancel: the old file stays
// whole, and no temporary file is left.
TEST_F(UpdateMachineTest, CancelMidFileLeavesTheOldFile) {
    m_dir.Write("install/Game/data/x.dat", "old");
    const std::string content = GameData(200000, 8);
    const Bytes packed = Pack(content);
    ASSERT_GT(packed.size(), 2 * kChunkSize);
    std::promise<void> cancelled;
    ScriptedServer server([&](ScriptedConnection& connection) {
        ServeList(connection, {Entry(u"Game\\data\\x.dat", content)});
        EXPECT_TRUE(connection.ExpectFileRequest());
        EXPECT_TRUE(connection.Send(FileSize, Uint32(static_cast<std::uint32_t>(packed.size()))));
        EXPECT_TRUE(connection.Send(FileChunk, Bytes(packed.begin(), packed.begin() + kChunkSize)));
        cancelled.get_future().wait_for(20s);
        EXPECT_TRUE(connection.WaitForClose());
    });
    UseServer(server.Port());
    {
        UpdateWorker worker(m_sink);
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
    EXPECT_EQ(cLocalUser::Current, nullptr);
    EXPECT_EQ(ReadFile("Game/data/x.dat"), "old");
    EXPECT_THAT(TemporaryFilesBelow(m_install), IsEmpty());
}

}  // namespace
}  // namespace zarn
