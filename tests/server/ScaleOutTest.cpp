// The update server run as infrastructure, each case with real processes on
// 127.0.0.1: one publish served by read-only replicas, publishes that appear
// atomically (the publisher killed at random moments), PROXY v2 headers from
// a balancer, and the Prometheus metrics endpoint.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "net/Protocol.h"
#include "server/ProxyHeader.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/support/TestPeer.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Files = std::map<std::u16string, std::string>;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t SumOf(const std::string& content) {
    std::uint32_t sum = 0;
    for (const char c : content) sum += static_cast<unsigned char>(c);
    return sum;
}

std::u16string Wire(const std::string& path) {
    std::u16string wire;
    for (const char c : path) wire.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return wire;
}

// A PROXY v2 header as HAProxy's send-proxy-v2 sends it for an IPv4 player.
Bytes ProxyV2(std::uint8_t command, std::uint8_t family, Bytes body) {
    Bytes bytes(server::kProxySignature.begin(), server::kProxySignature.end());
    bytes.push_back(static_cast<std::uint8_t>(0x20 | command));
    bytes.push_back(family);
    bytes.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    bytes.push_back(static_cast<std::uint8_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}
const Bytes kPlayer = {203, 0, 113, 7, 127, 0, 0, 1, 0xc7, 0x38, 0x11, 0xaf};  // 203.0.113.7:51000

class ScaleOutTest : public ::testing::Test {
protected:
    void Add(Files& files, const std::string& path, const std::string& content) {
        tmp.Write("root/" + path, content);
        files[Wire(path)] = content;
    }

    void Remove(Files& files, const std::string& path) {
        fs::remove(root / path);
        files.erase(Wire(path));
    }

    int Publish(std::string* output = nullptr) {
        std::string out;
        const int code =
            RunProgram(ZARN_SERVER_BINARY, {"publish", "--root", root.string(), "--cache", cache.string()}, out);
        if (output != nullptr) *output = out;
        return code;
    }

    // The list and every file of one conversation; false on any deviation.
    static bool Download(TestPeer& peer, Files& got) {
        std::vector<FileRecord> list;
        if (!peer.RequestList(list)) return false;
        got.clear();
        for (const FileRecord& record : list) {
            std::vector<std::uint8_t> packed;
            if (!peer.RequestFile(record.path, packed)) return false;
            const auto unpacked = Unpack(packed, record.size);
            if (!unpacked) return false;
            std::string content(unpacked->begin(), unpacked->end());
            if (SumOf(content) != record.byteSum) return false;
            got[std::u16string(PathView(record.path))] = std::move(content);
        }
        return true;
    }

    static std::unique_ptr<TestPeer> Connected(std::uint16_t port, const Bytes& proxyHeader = {}) {
        auto peer = std::make_unique<TestPeer>();
        EXPECT_TRUE(peer->Connect(port));
        if (!proxyHeader.empty()) {
            EXPECT_TRUE(peer->SendRaw(proxyHeader));
        }
        EXPECT_TRUE(peer->Hello());
        return peer;
    }

    TempDir tmp;
    fs::path root = tmp.Path() / "root";
    fs::path cache = tmp.Path() / "cache";
};

// One publish, served by a replica that never writes: a new publish reaches
// new connections while one under way keeps its list; a publisher killed at
// any moment never makes the replica serve anything but a whole snapshot.
TEST_F(ScaleOutTest, PublishesAppearWholeWhileReplicasServe) {
    Files first;
    Add(first, "Game/KoltGame.exe", RandomBytes(200000, 1));
    Add(first, "Game/data/a.dat", std::string(50000, 'a'));
    Add(first, "Game/lang.sav", std::string("\x01\x00\x00\x00", 4));
    std::string out;
    ASSERT_EQ(Publish(&out), 0) << out;

    ServerProcess replica(ZARN_SERVER_BINARY);
    ASSERT_TRUE(replica.Start({"serve", "--cache", cache.string(), "--read-only", "--watch", "50"}));
    auto early = Connected(replica.Port());
    Files got;
    ASSERT_TRUE(Download(*early, got));
    EXPECT_EQ(got, first);

    // The next publish: one file changed, one gone, one new, several big
    // enough that compressing them takes a while to be killed in.
    Files second = first;
    Add(second, "Game/KoltGame.exe", RandomBytes(200000, 2));
    Remove(second, "Game/data/a.dat");
    for (int i = 0; i < 6; ++i) Add(second, "Game/data/new" + std::to_string(i) + ".bin", RandomBytes(300000, 10 + i));

    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LoggedProcess publisher;
        ASSERT_TRUE(
            publisher.Start(ZARN_SERVER_BINARY, {"publish", "--root", root.string(), "--cache", cache.string()}));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        publisher.Signal(SIGKILL);
        publisher.Wait(10s);
        // Whatever the replica serves now is one publish or the other, whole.
        auto peer = Connected(replica.Port());
        ASSERT_TRUE(Download(*peer, got));
        EXPECT_TRUE(got == first || got == second);
    }
    ASSERT_EQ(Publish(&out), 0) << out;
    const std::string id = out.substr(out.rfind("published snapshot ") + 19, 29);
    ASSERT_TRUE(replica.WaitForLog("serving snapshot " + id)) << replica.Log();
    auto late = Connected(replica.Port());
    ASSERT_TRUE(Download(*late, got));
    EXPECT_EQ(got, second);
    // The connection from before the publish still gets its own list and files.
    ASSERT_TRUE(Download(*early, got));
    EXPECT_EQ(got, first);
    EXPECT_EQ(replica.Log().find("error"), std::string::npos) << replica.Log();

    // SIGHUP takes a new publish at once, without waiting for the watch.
    ServerProcess onSignal(ZARN_SERVER_BINARY);
    ASSERT_TRUE(onSignal.Start({"serve", "--cache", cache.string(), "--watch", "0"}));
    Files third = second;
    Add(third, "Game/third.txt", "three");
    ASSERT_EQ(Publish(&out), 0) << out;
    onSignal.SendSignal(SIGHUP);
    ASSERT_TRUE(onSignal.WaitForLog("serving snapshot " + out.substr(out.rfind("published snapshot ") + 19, 29)));
    auto afterSignal = Connected(onSignal.Port());
    ASSERT_TRUE(Download(*afterSignal, got));
    EXPECT_EQ(got, third);
    EXPECT_EQ(onSignal.Stop(), 0);
    EXPECT_EQ(replica.Stop(), 0);
}

// A replica writes nothing into the cache it serves, and refuses a cache
// that holds no publish.
TEST_F(ScaleOutTest, ReplicasOnlyReadTheCache) {
    ServerProcess empty(ZARN_SERVER_BINARY);
    fs::create_directories(cache);
    EXPECT_FALSE(empty.Start({"serve", "--cache", cache.string(), "--read-only"}));
    EXPECT_NE(empty.Log().find("has no snapshot"), std::string::npos) << empty.Log();

    Files files;
    Add(files, "Game/a.txt", "a");
    ASSERT_EQ(Publish(), 0);
    const auto listing = [this] {
        std::ostringstream text;
        for (const auto& entry : fs::recursive_directory_iterator(cache)) {
            text << entry.path() << " " << entry.last_write_time().time_since_epoch().count() << "\n";
        }
        return text.str();
    };
    const std::string before = listing();
    std::vector<std::unique_ptr<ServerProcess>> replicas;
    for (int i = 0; i < 2; ++i) {
        replicas.push_back(std::make_unique<ServerProcess>(ZARN_SERVER_BINARY));
        ASSERT_TRUE(replicas.back()->Start({"serve", "--cache", cache.string(), "--read-only"}));
        auto peer = Connected(replicas.back()->Port());
        Files got;
        ASSERT_TRUE(Download(*peer, got));
        EXPECT_EQ(got, files);
    }
    for (auto& replica : replicas) EXPECT_EQ(replica->Stop(), 0);
    EXPECT_EQ(listing(), before);
}

// Behind a balancer: the player's address from the PROXY header is the one
// logged; broken headers close only their own connection; a server started
// without --proxy-protocol takes a header for the bad input it then is.
TEST_F(ScaleOutTest, ProxyHeadersNameThePlayer) {
    Files files;
    Add(files, "Game/KoltGame.exe", RandomBytes(100000, 3));
    Add(files, "Game/lang.sav", std::string("\x01\x00\x00\x00", 4));
    ServerProcess server(ZARN_SERVER_BINARY);
    ASSERT_TRUE(server.Start({"--root", root.string(), "--cache", cache.string(), "--proxy-protocol"}));

    auto player = Connected(server.Port(), ProxyV2(1, 0x11, kPlayer));
    auto healthCheck = Connected(server.Port(), ProxyV2(0, 0x00, {}));  // HAProxy's own check: LOCAL
    Files got;
    ASSERT_TRUE(Download(*player, got));
    EXPECT_EQ(got, files);
    player->Close();
    ASSERT_TRUE(server.WaitForLog("connection 203.0.113.7:51000 via 127.0.0.1:")) << server.Log();

    const Bytes hello{0x03, 0x00, 0x09, 0x00, 'Z', 'L', 'A', 'U', 'N', 'C', 'H', 'E', 'R'};
    const std::string v1 = "PROXY TCP4 203.0.113.7 127.0.0.1 51000 4527\r\n";
    Bytes tooLong = ProxyV2(1, 0x11, Bytes(server::kMaxProxyBodySize + 1));
    tooLong.resize(200);  // the length field alone gives it away
    const struct {
        const char* name;
        Bytes bytes;
        const char* logged;
    } cases[] = {
        {"hello without a header", hello, "bad PROXY header: no PROXY v2 signature"},
        {"version 1 text", Bytes(v1.begin(), v1.end()), "bad PROXY header: no PROXY v2 signature"},
        {"version 1 binary",
         [] {
             Bytes b = ProxyV2(1, 0x11, kPlayer);
             b[12] = 0x11;
             return b;
         }(),
         "bad PROXY header: not version 2"},
        {"unknown command", ProxyV2(5, 0x11, kPlayer), "bad PROXY header: unknown command"},
        {"datagram", ProxyV2(1, 0x12, kPlayer), "bad PROXY header: unknown address family"},
        {"short address", ProxyV2(1, 0x11, Bytes(kPlayer.begin(), kPlayer.begin() + 6)),
         "bad PROXY header: address block too short"},
        {"too long", tooLong, "bad PROXY header: header longer"},
    };
    auto bystander = Connected(server.Port(), ProxyV2(1, 0x11, kPlayer));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer peer;
        ASSERT_TRUE(peer.Connect(server.Port()));
        ASSERT_TRUE(peer.SendRaw(c.bytes));
        EXPECT_TRUE(peer.WaitForClose());
        EXPECT_TRUE(server.WaitForLog(c.logged)) << server.Log();
        std::vector<std::uint8_t> packed;
        ASSERT_TRUE(bystander->RequestFile(u"Game\\lang.sav", packed));
    }
    ASSERT_TRUE(Download(*bystander, got));
    EXPECT_EQ(got, files);
    std::vector<FileRecord> list;
    EXPECT_TRUE(healthCheck->RequestList(list));
    EXPECT_EQ(server.Stop(), 0);

    // Without the flag, the same header is bad input, and only for its connection.
    ServerProcess plain(ZARN_SERVER_BINARY);
    ASSERT_TRUE(plain.Start({"serve", "--cache", cache.string()}));
    auto other = Connected(plain.Port());
    TestPeer proxied;
    ASSERT_TRUE(proxied.Connect(plain.Port()));
    ASSERT_TRUE(proxied.SendRaw(ProxyV2(1, 0x11, kPlayer)));
    EXPECT_TRUE(proxied.WaitForClose());
    EXPECT_TRUE(plain.WaitForLog("bad frame: a PROXY header")) << plain.Log();
    EXPECT_EQ(plain.Log().find("203.0.113.7"), std::string::npos);
    ASSERT_TRUE(Download(*other, got));
    EXPECT_EQ(got, files);
    EXPECT_EQ(plain.Stop(), 0);
}

// /metrics, read with Prometheus' own text-format parser, counts a known run.
TEST_F(ScaleOutTest, MetricsCountAKnownRun) {
    Files files;
    Add(files, "Game/KoltGame.exe", RandomBytes(100000, 4));
    Add(files, "Game/data/a.dat", std::string(30000, 'a'));
    Add(files, "Game/lang.sav", std::string("\x01\x00\x00\x00", 4));
    ServerProcess server(ZARN_SERVER_BINARY);
    ASSERT_TRUE(server.Start({"--root", root.string(), "--cache", cache.string(), "--metrics", "127.0.0.1:0",
                              "--hello-timeout", "1", "--proxy-protocol"}));
    std::smatch match;
    const std::string log = server.Log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("metrics on (http://127\\.0\\.0\\.1:[0-9]+/metrics)"))) << log;
    const std::string url = match[1];

    // Two whole downloads, each byte of them counted as it goes out.
    std::uint64_t expectedBytes = 0;
    for (int i = 0; i < 2; ++i) {
        auto peer = Connected(server.Port(), ProxyV2(1, 0x11, kPlayer));
        std::vector<FileRecord> list;
        ASSERT_TRUE(peer->RequestList(list));
        expectedBytes += 4 + list.size() * (4 + kFileRecordSize) + 4;  // acceptance, entries, end
        for (const FileRecord& record : list) {
            std::vector<std::uint8_t> packed;
            ASSERT_TRUE(peer->RequestFile(record.path, packed));
            expectedBytes += 4 + 4 + (packed.size() + kChunkSize - 1) / kChunkSize * (4 + kChunkSize);
        }
    }
    {
        TestPeer broken;  // a bad frame after a good header
        ASSERT_TRUE(broken.Connect(server.Port()));
        ASSERT_TRUE(broken.SendRaw(ProxyV2(1, 0x11, kPlayer)));
        ASSERT_TRUE(broken.SendRaw(Bytes{0xff, 0xff, 0x00, 0x00}));
        EXPECT_TRUE(broken.WaitForClose());
        TestPeer silent;  // says nothing at all
        ASSERT_TRUE(silent.Connect(server.Port()));
        EXPECT_TRUE(silent.WaitForClose());
        TestPeer noHeader;
        ASSERT_TRUE(noHeader.Connect(server.Port()));
        ASSERT_TRUE(noHeader.SendFrame(
            kHelloId, std::span(reinterpret_cast<const std::uint8_t*>(kHelloText.data()), kHelloText.size())));
        EXPECT_TRUE(noHeader.WaitForClose());
    }

    // Every sample as "name{labels} value" lines, parsed by prometheus_client
    // (Debian's python3-prometheus-client, so Debian's own python3).
    const std::string script = "import sys, urllib.request\n"
                               "from prometheus_client.parser import text_string_to_metric_families\n"
                               "text = urllib.request.urlopen(sys.argv[1]).read().decode()\n"
                               "for family in text_string_to_metric_families(text):\n"
                               "    for s in family.samples:\n"
                               "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
                               "        print(s.name + '{' + labels + '} ' + repr(s.value))\n";
    std::map<std::string, double> samples;
    for (int attempt = 0; attempt < 100; ++attempt) {  // sessions log and count as they end
        std::string out;
        ASSERT_EQ(RunProgram("/usr/bin/python3", {"-c", script, url}, out), 0) << out;
        samples.clear();
        std::istringstream lines(out);
        std::string name;
        double value = 0;
        while (lines >> name >> value) samples[name] = value;
        if (samples["zarn_connections_open{}"] == 0 && samples["zarn_connections_ended_total{reason=peer_closed}"] == 2)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(samples["zarn_connections_total{}"], 5);
    EXPECT_EQ(samples["zarn_connections_open{}"], 0);
    EXPECT_EQ(samples["zarn_connections_ended_total{reason=peer_closed}"], 2);
    EXPECT_EQ(samples["zarn_connections_ended_total{reason=bad_frame}"], 1);
    EXPECT_EQ(samples["zarn_connections_ended_total{reason=hello_timeout}"], 1);
    EXPECT_EQ(samples["zarn_connections_ended_total{reason=bad_proxy_header}"], 1);
    EXPECT_EQ(samples["zarn_hello_timeouts_total{}"], 1);
    EXPECT_EQ(samples["zarn_bad_frames_total{}"], 1);
    EXPECT_EQ(samples["zarn_connections_ended_total{reason=bad_hello}"], 0);
    EXPECT_EQ(samples["zarn_files_sent_total{}"], 2 * files.size());
    EXPECT_EQ(samples["zarn_bytes_sent_total{}"], static_cast<double>(expectedBytes));
    EXPECT_EQ(samples["zarn_build_info{version=" + std::string(ZARN_VERSION_TEXT) + "}"], 1);
    EXPECT_GT(samples["zarn_snapshot_publish_time_seconds{}"], 1.7e9);
    bool snapshotNamed = false;
    for (const auto& [name, value] : samples)
        snapshotNamed |= name.starts_with("zarn_snapshot_info{id=0") && value == 1;
    EXPECT_TRUE(snapshotNamed);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace zarn::test
