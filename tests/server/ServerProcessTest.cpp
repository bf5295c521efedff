// The real zarn-update-server process, driven over 127.0.0.1 by the test peer.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "net/Protocol.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestData.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string MakeContent(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    // Half noise, half text: compresses a little, so big files take many chunks.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 64 < 32 ? random() : "zarn "[i % 5]);
    return content;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (const int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Add("Game/KoltGame.exe", MakeContent(300000, 1));  // many chunks, several writes
        Add("Game/data/a.dat", MakeContent(20000, 2));
        Add("Game/data/deeper/b.bin", MakeContent(1, 3));
        Add("Game/lang.sav", std::string("\x01\x00\x00\x00", 4));
        Add("Game/empty.txt", "");
        tmp.Write("outside/secret", "not for launchers");
        fs::create_symlink(tmp.Path() / "outside/secret", root / "Game/secret");
    }

    void TearDown() override {
        if (server.Running()) {
            EXPECT_EQ(server.Stop(), 0) << server.Log();
        }
    }

    void Add(const std::string& path, const std::string& content) {
        tmp.Write("root/" + path, content);
        std::u16string wire;
        for (const char c : path) wire.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
        files[wire] = content;
    }

    bool StartServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--root", root.string(), "--cache", (tmp.Path() / "cache").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return server.Start(args);
    }

    std::unique_ptr<TestPeer> Connected(bool hello = true) {
        auto peer = std::make_unique<TestPeer>();
        EXPECT_TRUE(peer->Connect(server.Port()));
        if (hello) {
            EXPECT_TRUE(peer->Hello());
        }
        return peer;
    }

    // The whole launcher conversation: the list matches the folder and every
    // file unpacks to its bytes.
    void ExpectFullDownload(TestPeer& peer, const std::map<std::u16string, std::string>& expected) {
        std::vector<FileRecord> list;
        ASSERT_TRUE(peer.RequestList(list));
        std::map<std::u16string, std::string> seen;
        for (const FileRecord& record : list) {
            const std::u16string path(PathView(record.path));
            const auto it = expected.find(path);
            ASSERT_NE(it, expected.end()) << "unexpected path in the list";
            EXPECT_EQ(record.size, it->second.size());
            EXPECT_EQ(record.byteSum, test::ByteSumOf(it->second));
            std::vector<std::uint8_t> packed;
            ASSERT_TRUE(peer.RequestFile(record.path, packed));
            const auto unpacked = Unpack(packed, record.size);
            ASSERT_TRUE(unpacked.has_value());
            seen[path] = std::string(unpacked->begin(), unpacked->end());
        }
        EXPECT_EQ(seen, expected);
    }

    TempDir tmp;
    fs::path root = tmp.Path() / "root";
    std::map<std::u16string, std::string> files;
    ServerProcess server{ZARN_SERVER_BINARY};
};

// Both ways of sending cached data: from the shared mapping, and read per transfer.
TEST_F(ServerProcessTest, ServesTheFolderWithChecksummedRequestsOnOneConnection) {
    for (const char* mode : {"", "--no-map"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(StartServer(*mode ? std::vector<std::string>{mode} : std::vector<std::string>{}));
        auto peer = Connected();
        ExpectFullDownload(*peer, files);
        // Each file request carried a checksum from the peer's advancing counter.
        EXPECT_EQ(peer->SendCount(), files.size());
        // The same connection can ask again.
        ExpectFullDownload(*peer, files);
        EXPECT_EQ(peer->SendCount(), 2 * files.size());
        peer->Close();
        EXPECT_TRUE(server.WaitForLog("10 files,"));
        ASSERT_EQ(server.Stop(), 0) << server.Log();
    }
}

TEST_F(ServerProcessTest, ServesSeveralLaunchersAtOnce) {
    ASSERT_TRUE(StartServer());
    std::vector<std::thread> launchers;
    for (int i = 0; i < 6; ++i) {
        launchers.emplace_back([this] {
            auto peer = Connected();
            ExpectFullDownload(*peer, files);
        });
    }
    for (auto& launcher : launchers) launcher.join();
}

// The list goes out in several writes; none of the batch boundaries may lose an entry.
TEST_F(ServerProcessTest, ListsAFolderOfManyFiles) {
    for (int i = 0; i < 300; ++i) Add("Game/many/" + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(StartServer());
    auto peer = Connected();
    std::vector<FileRecord> list;
    ASSERT_TRUE(peer->RequestList(list));
    std::map<std::u16string, std::uint32_t> listed;
    for (const FileRecord& record : list) listed[std::u16string(PathView(record.path))] = record.size;
    ASSERT_EQ(list.size(), files.size());
    for (const auto& [path, content] : files) EXPECT_EQ(listed.at(path), content.size());
}

// Each kind of bad input closes that connection only; a launcher connected
// all along keeps being served.
TEST_F(ServerProcessTest, BadInputClosesOnlyThatConnection) {
    ASSERT_TRUE(StartServer());
    auto bystander = Connected();

    struct Case {
        const char* name;
        bool hello;
        std::function<bool(TestPeer&)> misbehave;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"wrong hello text", false,
         [](TestPeer& p) {
             return p.SendFrame(kHelloId, Bytes({'Z', 'L', 'A', 'U', 'N', 'C', 'H', 'E', 'X'}));
         },
         "wrong hello text"},
        {"request before the hello", false, [](TestPeer& p) { return p.SendFrame(FileListRequest); },
         "is not the hello"},
        {"hello with a checksum", false,
         [](TestPeer& p) {
             auto frame = Bytes({3, 0, 13, 0, 'Z', 'L', 'A', 'U', 'N', 'C', 'H', 'E', 'R', 0, 0, 2, 0x9c});
             return p.SendRaw(frame);
         },
         "checksum where none belongs"},
        {"checksum mismatch", true,
         [](TestPeer& p) {
             auto frame = Bytes({0xef, 0xfd, 204, 0});  // 65007 with L = 204
             frame.resize(4 + 200 + 4, 0);
             frame[4] = 'G';
             frame[207] = 1;  // the checksum of "G" with counter 0 would be 71
             return p.SendRaw(frame);
         },
         "checksum mismatch"},
        {"unknown id", true,
         [](TestPeer& p) {
             return p.SendRaw(Bytes({0xf7, 0x01, 0, 0}));
         },
         "unknown message id"},
        {"declared body too long", true,
         [](TestPeer& p) {
             return p.SendRaw(Bytes({0xef, 0xfd, 0x21, 0x40}));
         },
         "declared body length too long"},
        {"frame larger than the window", true,
         [](TestPeer& p) {
             auto frame = Bytes({0xef, 0xfd, 0x00, 0x40});  // L = 16384
             frame.resize(4 + 16384, 'x');
             return p.SendRaw(frame);
         },
         "larger than the receive window"},
        {"wrong length", true,
         [](TestPeer& p) {
             return p.SendRaw(Bytes({0xe8, 0xfd, 1, 0, 7}));
         },
         "wrong length"},
        {"path outside the root", true, [](TestPeer& p) { return p.SendFileRequest(u"..\\outside\\secret"); },
         "not published: \"..\\outside\\secret\""},
        {"symbolic link in the root", true, [](TestPeer& p) { return p.SendFileRequest(u"Game\\secret"); },
         "not published"},
        {"path in other letter case", true, [](TestPeer& p) { return p.SendFileRequest(u"game\\lang.sav"); },
         "not published"},
        {"control characters in the path", true, [](TestPeer& p) { return p.SendFileRequest(u"a\nforged line"); },
         "not published: \"a\\u000aforged line\""},
        {"valid id the server does not expect", true,
         [](TestPeer& p) { return p.SendFrame(65003, std::vector<std::uint8_t>(200, 1)); },
         "unexpected message id 65003"},
        {"second hello", true,
         [](TestPeer& p) {
             return p.SendFrame(kHelloId, Bytes({'Z', 'L', 'A', 'U', 'N', 'C', 'H', 'E', 'R'}));
         },
         "unexpected message id 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = Connected(c.hello);
        ASSERT_TRUE(c.misbehave(*peer));
        EXPECT_TRUE(peer->WaitForClose());
        EXPECT_TRUE(server.WaitForLog(c.logged));
        std::vector<std::uint8_t> packed;
        ASSERT_TRUE(bystander->RequestFile(u"Game\\lang.sav", packed));
    }
    ExpectFullDownload(*bystander, files);
}

TEST_F(ServerProcessTest, SilentAndIdleConnectionsAreClosed) {
    ASSERT_TRUE(StartServer({"--hello-timeout", "1", "--idle-timeout", "1"}));
    auto silent = Connected(/*hello=*/false);
    auto idle = Connected();
    EXPECT_TRUE(silent->WaitForClose());
    EXPECT_TRUE(idle->WaitForClose());
    EXPECT_TRUE(server.WaitForLog("no hello within 1 s"));
    EXPECT_TRUE(server.WaitForLog("idle for 1 s"));
}

// A launcher on a slow line takes longer than the idle time-out for one write of
// chunks, but it keeps reading: it is served to the end, while one that stops
// reading is dropped. An idle one is dropped after the idle time-out, even one
// shorter than the hello's.
TEST_F(ServerProcessTest, SlowReadersAreServedAndStalledOnesDropped) {
    Add("Game/big.pak", MakeContent(1500000, 4));
    ASSERT_TRUE(StartServer({"--idle-timeout", "1"}));  // the hello time-out stays at 10 s
    EXPECT_TRUE(Connected()->WaitForClose(5s));
    TestPeer stalled;
    ASSERT_TRUE(stalled.ConnectWithReceiveBuffer(server.Port(), 4096));
    ASSERT_TRUE(stalled.Hello());
    ASSERT_TRUE(stalled.SendFileRequest(u"Game\\big.pak"));
    auto slow = std::make_unique<TestPeer>();
    ASSERT_TRUE(slow->ConnectWithReceiveBuffer(server.Port(), 4096));
    ASSERT_TRUE(slow->Hello());
    slow->SetChunkPause(100ms);  // about 120 KB/s: a batch of chunks takes longer than a second
    std::vector<std::uint8_t> packed;
    ASSERT_TRUE(slow->RequestFile(u"Game\\big.pak", packed)) << server.Log();
    const auto unpacked = Unpack(packed, files[u"Game\\big.pak"].size());
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), files[u"Game\\big.pak"]);
    EXPECT_TRUE(server.WaitForLog("peer stopped reading for 1 s"));
}

// A reader that stops is dropped one idle time-out after it last took bytes,
// not two: what it took just after the server's last write counts from when it
// was taken, not from when the deadline came.
TEST_F(ServerProcessTest, AStoppedReaderIsDroppedAfterOneIdleTimeOut) {
    Add("Game/big.pak", MakeContent(1500000, 4));
    ASSERT_TRUE(StartServer({"--idle-timeout", "3"}));
    TestPeer stalled;
    ASSERT_TRUE(stalled.ConnectWithReceiveBuffer(server.Port(), 4096));
    ASSERT_TRUE(stalled.Hello());
    ASSERT_TRUE(stalled.SendFileRequest(u"Game\\big.pak"));
    EXPECT_TRUE(server.WaitForLog("peer stopped reading for 3 s", 5s)) << server.Log();
}

// Two servers on one cache folder would delete each other's entries.
TEST_F(ServerProcessTest, ASecondServerOnTheSameCacheRefusesToStart) {
    ASSERT_TRUE(StartServer());
    ServerProcess second{ZARN_SERVER_BINARY};
    EXPECT_FALSE(second.Start({"--root", root.string(), "--cache", (tmp.Path() / "cache").string()}));
    EXPECT_EQ(second.Wait(5s), 1);
    EXPECT_NE(second.Log().find("in use by another update server"), std::string::npos) << second.Log();
    ExpectFullDownload(*Connected(), files);
}

TEST_F(ServerProcessTest, ConnectionsAboveTheLimitAreClosedAtOnce) {
    ASSERT_TRUE(StartServer({"--max-connections", "2"}));
    auto first = Connected();
    auto second = Connected();
    auto excess = Connected(/*hello=*/false);
    EXPECT_TRUE(excess->WaitForClose());
    EXPECT_TRUE(server.WaitForLog("refused a connection"));
    ExpectFullDownload(*second, files);
    first->Close();
    ASSERT_TRUE(server.WaitForLog("ended after"));
    auto later = Connected();
    ExpectFullDownload(*later, files);
}

// A launcher that asks for a lot and never reads holds only its own
// connection; everybody else is served as usual.
TEST_F(ServerProcessTest, AReaderThatStallsSlowsNobodyElse) {
    ASSERT_TRUE(StartServer());
    auto stalled = Connected();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(stalled->SendFileRequest(u"Game\\KoltGame.exe"));
    for (int i = 0; i < 3; ++i) {
        auto peer = Connected();
        ExpectFullDownload(*peer, files);
    }
}

TEST_F(ServerProcessTest, HangUpPublishesAgainWithoutDisturbingEarlierConnections) {
    ASSERT_TRUE(StartServer());
    auto before = Connected();
    std::vector<FileRecord> oldList;
    ASSERT_TRUE(before->RequestList(oldList));
    const auto oldFiles = files;

    Add("Game/data/a.dat", MakeContent(20000, 99));
    Add("Game/new.dat", "added later");
    server.SendSignal(SIGHUP);
    ASSERT_TRUE(server.WaitForLog("published again"));

    auto after = Connected();
    ExpectFullDownload(*after, files);
    // The earlier connection still gets the data it started with.
    ExpectFullDownload(*before, oldFiles);
}

// Paths that every launcher refuses: the one-command form and `publish` end
// with each of them named, the one-command form before it takes its port (the
// port here is held by the running server, so trying to take it would show);
// a SIGHUP keeps the list served so far.
TEST_F(ServerProcessTest, AFolderLaunchersRefuseIsNeverServed) {
    ASSERT_TRUE(StartServer());
    const fs::path bad = tmp.Path() / "bad";
    const char* const refused[] = {"Game/CON", "Game/x.", "Game/a:b", "Game/a?b", "Game/Readme.txt"};
    for (const char* path : refused) tmp.Write(std::string("bad/") + path, path);
    tmp.Write("bad/Game/README.txt", "the case twin listed first");
    tmp.Write("bad/Game/fine.txt", "fine");
    const auto expectNamed = [&](const std::string& log) {
        for (const char* path : refused)
            EXPECT_NE(log.find(std::string("cannot publish ") + path + ": "), std::string::npos) << path;
        EXPECT_EQ(log.find("cannot publish Game/fine.txt"), std::string::npos);
    };

    ServerProcess oneCommand{ZARN_SERVER_BINARY};
    EXPECT_FALSE(
        oneCommand.Start({"--root", bad.string(), "--cache", (tmp.Path() / "bad-cache").string()}, 60s, server.Port()));
    EXPECT_EQ(oneCommand.Wait(5s), 1);
    expectNamed(oneCommand.Log());
    EXPECT_EQ(oneCommand.Log().find("cannot listen"), std::string::npos) << oneCommand.Log();

    std::string output;
    EXPECT_EQ(RunProgram(ZARN_SERVER_BINARY,
                         {"publish", "--root", bad.string(), "--cache", (tmp.Path() / "bad-cache").string()}, output),
              1);
    expectNamed(output);
    EXPECT_EQ(output.find("published snapshot"), std::string::npos);

    tmp.Write("root/Game/CON", "a device on Windows");
    server.SendSignal(SIGHUP);
    ASSERT_TRUE(server.WaitForLog("publishing again failed"));
    EXPECT_NE(server.Log().find("cannot publish Game/CON: "), std::string::npos);
    auto peer = Connected();
    ExpectFullDownload(*peer, files);
}

TEST_F(ServerProcessTest, RestartReusesTheCacheAndInterruptStopsCleanly) {
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(server.Stop(), 0);
    ASSERT_TRUE(StartServer());
    EXPECT_TRUE(server.WaitForLog("0 compressed, 5 from the cache"));
    auto idle = Connected();
    auto fresh = Connected(/*hello=*/false);
    server.SendSignal(SIGINT);
    EXPECT_EQ(server.Wait(5s), 0);
    EXPECT_TRUE(idle->WaitForClose());
    EXPECT_TRUE(fresh->WaitForClose());
    // `fresh` may still wait in the listen queue, unknown to the server, when the
    // signal comes; then the kernel resets it and nothing is logged for it.
    EXPECT_GE(server.CountInLog("server stopping"), 1u);
}

TEST_F(ServerProcessTest, StartupErrorsEndTheProcess) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"--root", (tmp.Path() / "missing").string()}, 1},
        {{"--root", root.string(), "--cache", (root / "Game" / "cache").string()}, 1},
        {{"--root", root.string(), "--idle-timeout", "never"}, 2},
    };
    for (const auto& c : cases) {
        ServerProcess failing{ZARN_SERVER_BINARY};
        EXPECT_FALSE(failing.Start(c.args));
        EXPECT_EQ(failing.Wait(5s), c.exitCode) << failing.Log();
    }
    EXPECT_FALSE(fs::exists(root / "Game" / "cache"));
}

}  // namespace
}  // namespace zarn::test
