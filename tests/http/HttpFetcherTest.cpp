// The fetcher against a real nginx on 127.0.0.1 that serves a web root with
// the reference configuration, and against small socket servers that break
// answers the ways networks do.
#include "http/HttpFetcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "tests/http/RawHttpPeer.h"
#include "tests/support/FetchRecorders.h"
#include "tests/support/Eventually.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn::http {
namespace {

using test::AccessLogEntry;
using test::CollectingReceiver;
using test::ShapedSource;
using test::Eventually;
using test::RawHttpPeer;


// A fetcher's settings with the fields the tests vary.
HttpFetcherSettings Settings(std::string baseUrl, unsigned inFlight = 8, std::uint64_t rate = 0) {
    HttpFetcherSettings settings;
    settings.baseUrl = std::move(baseUrl);
    settings.maxInFlight = inFlight;
    settings.bytesPerSecond = rate;
    return settings;
}

std::vector<HttpRequest> Requests(const std::vector<std::string>& paths) {
    std::vector<HttpRequest> requests;
    for (const std::string& path : paths) requests.push_back({path});
    return requests;
}

std::set<std::uint64_t> ConnectionsOf(const std::vector<AccessLogEntry>& entries) {
    std::set<std::uint64_t> connections;
    for (const AccessLogEntry& entry : entries) connections.insert(entry.connection);
    return connections;
}

// The head of nginx's answer to a plain GET, read over a socket of our own.
std::string AnswerHead(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "";
    }
    RawHttpPeer::SendText(fd, "GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    ::close(fd);
    return answer.substr(0, answer.find("\r\n\r\n"));
}

class HttpFetcherTest : public ::testing::Test {
protected:
    // `count` files of varied sizes below chunks/, one of several MiB among them.
    std::vector<std::string> WriteChunks(std::size_t count) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t size = i == 3 ? 3 * 1024 * 1024 + 17 : (i * 7919) % (160 * 1024);
            char name[64];
            std::snprintf(name, sizeof name, "chunks/%02zx/%016zx", i % 256, i * 2654435761u);
            paths.push_back(name);
            m_contents[name] = test::RandomBytes(size, static_cast<unsigned>(i));
            m_webRoot.Write(name, m_contents[name]);
        }
        return paths;
    }

    void StartNginx() { ASSERT_TRUE(m_nginx.Start(m_webRoot.Path())) << m_nginx.ErrorLog(); }

    std::unique_ptr<HttpFetcher> Fetcher(unsigned inFlight, std::uint64_t rate = 0) {
        auto fetcher = MakeHttpFetcher(Settings(m_nginx.BaseUrl(), inFlight, rate));
        EXPECT_NE(fetcher, nullptr);
        return fetcher;
    }

    test::TempDir m_webRoot;
    test::NginxProcess m_nginx;
    std::map<std::string, std::string> m_contents;
};

TEST_F(HttpFetcherTest, ManyFilesArriveWholeOverFewKeptAliveConnections) {
    const std::vector<std::string> paths = WriteChunks(300);
    StartNginx();
    auto fetcher = Fetcher(8);
    const std::vector<HttpRequest> requests = Requests(paths);

    // Twice on one fetcher: the second round goes over the connections of the first.
    for (int round = 0; round < 2; ++round) {
        CollectingReceiver receiver(requests.size());
        fetcher->Fetch(requests, receiver);
        ASSERT_TRUE(receiver.EachDoneOnce());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ASSERT_TRUE(receiver.Result(i).Succeeded()) << paths[i] << ": " << receiver.Result(i).detail;
            EXPECT_EQ(receiver.Result(i).status, 200);
            ASSERT_EQ(receiver.Body(i), m_contents[paths[i]]) << paths[i];
            EXPECT_EQ(receiver.Result(i).bodyBytes, m_contents[paths[i]].size());
        }
    }

    ASSERT_TRUE(Eventually([&] { return m_nginx.AccessLog().size() == 2 * paths.size(); }));
    const std::vector<AccessLogEntry> log = m_nginx.AccessLog();
    const std::set<std::uint64_t> connections = ConnectionsOf(log);
    EXPECT_GE(connections.size(), 2u) << "several requests in flight";
    EXPECT_LE(connections.size(), 8u) << "connections are kept and reused";
    EXPECT_EQ(fetcher->Stats().connectionsOpened, connections.size());
    EXPECT_EQ(fetcher->Stats().requests, 2 * paths.size());
    for (const AccessLogEntry& entry : log) EXPECT_EQ(entry.status, 200) << entry.path;
}

// A source asked whenever a slot is free: every slot is filled at once (up to
// the source's own window), never more, and Fetch returns once all ended.
TEST_F(HttpFetcherTest, ASourceIsAskedWheneverASlotIsFree) {
    const std::vector<std::string> paths = WriteChunks(300);
    StartNginx();
    struct Case {
        unsigned inFlight;
        std::size_t window;
    };
    for (const Case c : {Case{6, 8}, Case{8, 4}}) {
        SCOPED_TRACE(std::to_string(c.inFlight) + " in flight, a window of " + std::to_string(c.window));
        auto fetcher = Fetcher(c.inFlight);
        ShapedSource source(Requests(paths));
        source.window = c.window;
        fetcher->Fetch(source);

        EXPECT_EQ(source.given, paths.size());
        EXPECT_EQ(source.mostInFlight, std::min<std::size_t>(c.inFlight, c.window));
        ASSERT_TRUE(source.Received().EachDoneOnce());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ASSERT_TRUE(source.Received().Result(i).Succeeded()) << paths[i];
            ASSERT_EQ(source.Received().Body(i), m_contents[paths[i]]) << paths[i];
        }
    }
}

// A source with nothing for now is asked again after the next body piece: a
// request it gives then starts while the first still runs (whose server
// sends the rest only once the second request came).
TEST(HttpFetcherSourceTest, ASourceThatHadNothingIsAskedAgainAfterABodyPiece) {
    const std::string first = test::RandomBytes(200000, 1);
    const std::string second = test::RandomBytes(5000, 2);
    std::mutex mutex;
    std::condition_variable secondCame;
    bool secondAsked = false;
    const RawHttpPeer::Answer half = [&](int socket, const std::atomic<bool>&) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size()) + "\r\n\r\n";
        RawHttpPeer::SendText(socket, head + first.substr(0, first.size() / 2));
        {
            std::unique_lock lock(mutex);
            // A fetcher that waits for this request's end first gets the rest late.
            secondCame.wait_for(lock, std::chrono::seconds(5), [&] { return secondAsked; });
        }
        RawHttpPeer::SendText(socket, first.substr(first.size() / 2));
        ::shutdown(socket, SHUT_WR);
    };
    const RawHttpPeer::Answer whole = [&](int socket, const std::atomic<bool>& stopping) {
        {
            std::lock_guard lock(mutex);
            secondAsked = true;
        }
        secondCame.notify_all();
        RawHttpPeer::Whole(second)(socket, stopping);
    };
    RawHttpPeer peer({half, whole});
    auto fetcher = MakeHttpFetcher(Settings(peer.BaseUrl(), 4));
    ShapedSource source(Requests({"a", "b"}));
    source.holdAt = 1;
    fetcher->Fetch(source);

    EXPECT_TRUE(source.heldGivenWhileFirstRan);
    ASSERT_TRUE(source.Received().EachDoneOnce());
    EXPECT_TRUE(source.Received().Result(0).Succeeded()) << source.Received().Result(0).detail;
    EXPECT_EQ(source.Received().Body(0), first);
    EXPECT_TRUE(source.Received().Result(1).Succeeded()) << source.Received().Result(1).detail;
    EXPECT_EQ(source.Received().Body(1), second);
}

// Ranges of one file from nginx, byte for byte, twice over the same
// connections: a 206 that brought its range whole leaves its connection fit
// for the next request. A range past the end is a status.
TEST_F(HttpFetcherTest, RangesOfAFileArriveExactly) {
    const std::uint64_t size = (1 << 20) + 7;
    const std::string pack = test::RandomBytes(size, 9);
    m_webRoot.Write("packs/p.pack", pack);
    StartNginx();
    const std::vector<test::RangeCase> cases = test::RangeCases(size);
    std::vector<HttpRequest> requests;
    // The mark tells the cases apart in nginx's access log.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        requests.push_back({"packs/p.pack?case=" + std::to_string(i), cases[i].range});
    }
    auto fetcher = Fetcher(4);
    for (int round = 0; round < 2; ++round) {
        CollectingReceiver receiver(requests.size());
        fetcher->Fetch(requests, receiver);
        ASSERT_TRUE(receiver.EachDoneOnce());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const test::RangeCase& c = cases[i];
            SCOPED_TRACE(std::to_string(c.range.first) + " + " + std::to_string(c.range.length));
            EXPECT_EQ(receiver.Result(i).error, FetchError::None) << receiver.Result(i).detail;
            EXPECT_EQ(receiver.Result(i).status, c.status);
            EXPECT_EQ(receiver.Result(i).bodyBytes, c.bytes);
            EXPECT_EQ(receiver.Body(i), c.status == 206 ? pack.substr(c.range.first, c.bytes) : "");
        }
    }
    std::uint64_t handedOn = 0;
    for (const test::RangeCase& c : cases) handedOn += 2 * c.bytes;
    EXPECT_EQ(fetcher->Stats().bodyBytes, handedOn);

    // nginx sent each range exactly (the Range header named the right last
    // byte), and the second round went over the connections of the first.
    ASSERT_TRUE(Eventually([&] { return m_nginx.AccessLog().size() == 2 * cases.size(); }));
    for (const AccessLogEntry& entry : m_nginx.AccessLog()) {
        const test::RangeCase& c = cases[std::stoul(entry.path.substr(entry.path.find('=') + 1))];
        EXPECT_EQ(entry.status, c.status) << entry.path;
        if (c.status == 206) {
            EXPECT_EQ(entry.bodyBytesSent, c.bytes) << entry.path;
        }
    }
    EXPECT_LE(ConnectionsOf(m_nginx.AccessLog()).size(), 4u);
    EXPECT_EQ(fetcher->Stats().connectionsOpened, ConnectionsOf(m_nginx.AccessLog()).size());
}

// Servers that answer a range request otherwise than nginx: the body handed
// on is the range's bytes and no more, or the request ends with its reason.
TEST(HttpFetcherRangeTest, OtherAnswersToARangeRequest) {
    const std::string file = test::RandomBytes(300000, 4);
    const ByteRange range{.first = 100000, .length = 50000};
    const std::string wanted = file.substr(range.first, range.length);
    const auto partial = [](const std::string& contentRange, std::size_t length) {
        return "HTTP/1.1 206 Partial Content\r\n" + contentRange + "Content-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n" + file;
    struct Case {
        const char* name;
        RawHttpPeer::Answer answer;
        ByteRange range;
        FetchError error;
        std::string body;  // handed on, when the request ends a success
    };
    const std::vector<Case> cases = {
        {"ignores the range: a 200 of the whole file", RawHttpPeer::Raw(whole), range, FetchError::None, wanted},
        {"ignores the range, and the file never ends",
         RawHttpPeer::Trickle(),
         {1000, 5000},
         FetchError::None,
         std::string(5000, 't')},
        {"a 206 of more than asked",
         RawHttpPeer::Raw(partial("Content-Range: bytes 100000-199999/300000\r\n", 100000) +
                          file.substr(100000, 100000)),
         range, FetchError::None, wanted},
        {"a 206 that ends before the range (a shorter file)",
         RawHttpPeer::Raw(partial("Content-Range: bytes 100000-119999/120000\r\n", 20000) + file.substr(100000, 20000)),
         range, FetchError::None, file.substr(100000, 20000)},
        {"the range whole, then the connection drops",
         RawHttpPeer::RawThenReset(partial("Content-Range: bytes 100000-299999/300000\r\n", 200000) + wanted), range,
         FetchError::None, wanted},
        {"a 206 that begins elsewhere",
         RawHttpPeer::Raw(partial("Content-Range: bytes 0-49999/300000\r\n", 50000) + file.substr(0, 50000)), range,
         FetchError::ProtocolError, ""},
        {"a 206 without its Content-Range", RawHttpPeer::Raw(partial("", 50000) + wanted), range,
         FetchError::ProtocolError, ""},
        {"the connection drops inside the range",
         RawHttpPeer::RawThenReset(partial("Content-Range: bytes 100000-149999/300000\r\n", 50000) +
                                   wanted.substr(0, 10000)),
         range, FetchError::ConnectionDropped, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpPeer peer({c.answer});
        auto fetcher = MakeHttpFetcher(Settings(peer.BaseUrl(), 2));
        CollectingReceiver receiver(1);
        const std::vector<HttpRequest> requests = {{"packs/p.pack", c.range}};
        fetcher->Fetch(requests, receiver);
        ASSERT_TRUE(receiver.EachDoneOnce());
        const FetchResult& result = receiver.Result(0);
        EXPECT_EQ(result.error, c.error) << FetchErrorName(result.error) << ": " << result.detail;
        if (c.error != FetchError::None) continue;
        EXPECT_TRUE(result.Succeeded()) << result.status;
        EXPECT_EQ(result.bodyBytes, c.body.size());
        EXPECT_EQ(receiver.Body(0), c.body);
    }
    // An empty range cannot be asked for: the request ends without going out.
    RawHttpPeer peer({RawHttpPeer::Raw(whole)});
    auto fetcher = MakeHttpFetcher(Settings(peer.BaseUrl(), 2));
    CollectingReceiver receiver(1);
    const std::vector<HttpRequest> empty = {{"packs/p.pack", ByteRange{10, 0}}};
    fetcher->Fetch(empty, receiver);
    EXPECT_EQ(receiver.Result(0).error, FetchError::BadUrl);
    EXPECT_EQ(peer.Accepted(), 0);
}

// Over TLS the requests in flight share one HTTP/2 connection; a fetcher that
// does not trust the server's certificate gets nothing from it.
TEST_F(HttpFetcherTest, OverTlsRequestsShareOneHttp2Connection) {
    const std::vector<std::string> paths = WriteChunks(60);
    ASSERT_TRUE(m_nginx.Start(m_webRoot.Path(), true)) << m_nginx.ErrorLog();
    HttpFetcherSettings settings = Settings(m_nginx.BaseUrl(), 8);
    settings.caFile = m_nginx.CertificatePath().string();
    auto fetcher = MakeHttpFetcher(settings);
    CollectingReceiver receiver(paths.size());
    fetcher->Fetch(Requests(paths), receiver);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(receiver.Result(i).Succeeded()) << paths[i] << ": " << receiver.Result(i).detail;
        ASSERT_EQ(receiver.Body(i), m_contents[paths[i]]) << paths[i];
    }
    ASSERT_TRUE(Eventually([&] { return m_nginx.AccessLog().size() == paths.size(); }));
    for (const AccessLogEntry& entry : m_nginx.AccessLog()) EXPECT_EQ(entry.protocol, "HTTP/2.0") << entry.path;
    EXPECT_EQ(ConnectionsOf(m_nginx.AccessLog()).size(), 1u);
    EXPECT_EQ(fetcher->Stats().connectionsOpened, 1u);

    auto untrusting = MakeHttpFetcher(Settings(m_nginx.BaseUrl(), 2));
    CollectingReceiver refused(1);
    untrusting->Fetch(Requests({paths[0]}), refused);
    EXPECT_EQ(refused.Result(0).error, FetchError::TlsFailed) << refused.Result(0).detail;
    EXPECT_EQ(refused.Body(0), "");
}

TEST_F(HttpFetcherTest, ReferenceConfigMarksPacksImmutableAndEverythingElseNoCache) {
    m_webRoot.Write("packs/abcdef.pack", "pack");
    m_webRoot.Write("indexes/0123.idx", "index");
    m_webRoot.Write("release.txt", "pointer");
    m_webRoot.Write("release.txt.minisig", "signature");
    m_webRoot.Write("game/packs/cdef.pack", "pack below a path");
    m_webRoot.Write(".release.txt.tmp", "the publisher's unfinished pointer");
    StartNginx();

    const std::string immutable = "Cache-Control: public, max-age=31536000, immutable";
    const std::string noCache = "Cache-Control: no-cache";
    struct Case {
        const char* path;
        const char* status;
        std::optional<std::string> cacheControl;  // nothing: no Cache-Control at all
    };
    for (const Case& c : {
             Case{"/packs/abcdef.pack", "200", immutable},
             Case{"/indexes/0123.idx", "200", immutable},
             Case{"/game/packs/cdef.pack", "200", immutable},
             Case{"/release.txt", "200", noCache},
             Case{"/release.txt.minisig", "200", noCache},
             // A pack not uploaded yet must not be cached as missing.
             Case{"/packs/missing.pack", "404", std::nullopt},
             Case{"/.release.txt.tmp", "404", std::nullopt},
         }) {
        const std::string head = AnswerHead(m_nginx.Port(), c.path);
        EXPECT_EQ(head.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.path << "\n" << head;
        if (c.cacheControl) {
            EXPECT_NE(head.find(*c.cacheControl), std::string::npos) << c.path << "\n" << head;
        } else {
            EXPECT_EQ(head.find("Cache-Control"), std::string::npos) << c.path << "\n" << head;
        }
    }
}

TEST_F(HttpFetcherTest, EachRequestEndsOnItsOwnA404IsAStatus) {
    std::vector<std::string> paths = WriteChunks(4);
    paths.insert(paths.begin() + 1, "chunks/00/not-there");
    StartNginx();
    auto fetcher = Fetcher(2);
    CollectingReceiver receiver(paths.size());
    // The receiver stops the large file's body after its first bytes.
    receiver.refuseIndex = 4;
    receiver.refuseFrom = 1;
    fetcher->Fetch(Requests(paths), receiver);

    ASSERT_TRUE(receiver.EachDoneOnce());
    EXPECT_EQ(receiver.Result(1).error, FetchError::None);
    EXPECT_EQ(receiver.Result(1).status, 404);
    EXPECT_FALSE(receiver.Result(1).Succeeded());
    EXPECT_EQ(receiver.Body(1), "") << "an error page is not the file";
    EXPECT_EQ(receiver.Result(4).error, FetchError::StoppedByReceiver);
    EXPECT_LT(receiver.Body(4).size(), m_contents[paths[4]].size());
    for (std::size_t i : {0u, 2u, 3u}) {
        EXPECT_TRUE(receiver.Result(i).Succeeded()) << paths[i];
        EXPECT_EQ(receiver.Body(i), m_contents[paths[i]]);
    }
}

// A connection that breaks, a body cut short, a server that never answers, a
// port where nobody listens: each a reason, never a crash or a hang.
TEST(HttpFetcherFailureTest, BrokenAnswersEndWithTheirReason) {
    // A bound socket that never listens refuses every connection to its port.
    const int closedPort = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(closedPort, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(closedPort, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    struct Case {
        const char* name;
        RawHttpPeer::Answer answer;
        FetchError expected;
    };
    const std::vector<Case> cases = {
        {"reset mid-body", RawHttpPeer::CutShort(100000, 3000, true), FetchError::ConnectionDropped},
        {"closed before Content-Length", RawHttpPeer::CutShort(100000, 3000, false), FetchError::BodyTruncated},
        {"chunked body without its last chunk", RawHttpPeer::ChunkedCutShort(), FetchError::BodyTruncated},
        {"never answers", RawHttpPeer::Silent(), FetchError::TimedOut},
        {"answers in another protocol", RawHttpPeer::Raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"), FetchError::ProtocolError},
        {"status line without a head's end", RawHttpPeer::Raw("HTTP/1.1 200 OK\r\nContent-Le"),
         FetchError::ProtocolError},
        {"nobody listens", nullptr, FetchError::ConnectFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RawHttpPeer> peer;
        if (c.answer) peer.emplace(std::vector<RawHttpPeer::Answer>{c.answer});
        HttpFetcherSettings settings = Settings(peer ? peer->BaseUrl() : refusedUrl, 2);
        settings.stallTimeoutMs = 1000;
        auto fetcher = MakeHttpFetcher(settings);
        CollectingReceiver receiver(1);
        const std::vector<HttpRequest> requests = {{"chunks/00/file"}};
        fetcher->Fetch(requests, receiver);
        ASSERT_TRUE(receiver.EachDoneOnce());
        EXPECT_EQ(receiver.Result(0).error, c.expected)
            << FetchErrorName(receiver.Result(0).error) << ": " << receiver.Result(0).detail;
        EXPECT_FALSE(receiver.Result(0).Succeeded());
    }
    ::close(closedPort);
}

// No retry inside: the caller fetches the failed request again, and the
// fetcher that saw the failure serves it.
TEST(HttpFetcherFailureTest, AFailedRequestFetchedAgainArrivesWhole) {
    const std::string body = test::RandomBytes(200000, 7);
    RawHttpPeer peer({RawHttpPeer::CutShort(body.size(), 5000, true), RawHttpPeer::Whole(body)});
    auto fetcher = MakeHttpFetcher(Settings(peer.BaseUrl()));
    const std::vector<HttpRequest> requests = {{"chunks/00/file"}};

    CollectingReceiver first(1);
    fetcher->Fetch(requests, first);
    EXPECT_EQ(first.Result(0).error, FetchError::ConnectionDropped);

    CollectingReceiver second(1);
    fetcher->Fetch(requests, second);
    ASSERT_TRUE(second.Result(0).Succeeded()) << second.Result(0).detail;
    EXPECT_EQ(second.Body(0), body);
    EXPECT_EQ(peer.Accepted(), 2);
}

// Cancel from another thread while transfers run and others wait for the rate
// limit: Fetch returns, every request ends Cancelled, nginx sees each
// transfer end, and a later Fetch sends nothing.
TEST_F(HttpFetcherTest, CancelEndsEveryTransferAtOnce) {
    // Large enough that nginx cannot hand a whole copy to the kernel's buffers before the cancel.
    constexpr std::size_t kSize = 16 << 20;
    m_webRoot.Write("chunks/big/file", std::string(kSize, 'z'));
    StartNginx();
    auto fetcher = Fetcher(8, 256 * 1024);
    std::vector<HttpRequest> requests;
    for (int i = 0; i < 12; ++i) requests.push_back({"chunks/big/file?copy=" + std::to_string(i)});
    CollectingReceiver receiver(requests.size());

    auto fetched = std::async(std::launch::async, [&] { fetcher->Fetch(requests, receiver); });
    ASSERT_TRUE(Eventually([&] { return receiver.Received() > 64 * 1024; }));
    fetcher->Cancel();
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Fetch did not return";

    EXPECT_TRUE(receiver.EachDoneOnce());
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(receiver.Result(i).error, FetchError::Cancelled);
    // nginx logs a request when its transfer ends: the 8 started ones, each cut short.
    ASSERT_TRUE(Eventually([&] { return m_nginx.AccessLog().size() == 8; })) << m_nginx.AccessLogText();
    for (const AccessLogEntry& entry : m_nginx.AccessLog()) EXPECT_LT(entry.bodyBytesSent, kSize);

    CollectingReceiver later(1);
    fetcher->Fetch(std::span(requests).first(1), later);
    EXPECT_EQ(later.Result(0).error, FetchError::Cancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_nginx.AccessLog().size(), 8u) << "a cancelled fetcher requests nothing more";
}

// Cancel while a source feeds the fetch: the requests under way end Cancelled
// at once, and neither this Fetch nor a later one asks the source again.
TEST_F(HttpFetcherTest, CancelStopsASourceFedFetch) {
    m_webRoot.Write("chunks/big/file", std::string(16 << 20, 'z'));
    StartNginx();
    auto fetcher = Fetcher(8, 256 * 1024);
    std::vector<HttpRequest> requests;
    for (int i = 0; i < 1000; ++i) requests.push_back({"chunks/big/file?copy=" + std::to_string(i)});
    ShapedSource source(requests);

    auto fetched = std::async(std::launch::async, [&] { fetcher->Fetch(source); });
    ASSERT_TRUE(Eventually([&] { return source.Received().Received() > 64 * 1024; }));
    fetcher->Cancel();
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Fetch did not return";

    // Eight filled the slots, none ended before the cancel: none was asked for after it.
    EXPECT_EQ(source.given, 8u);
    for (std::size_t i = 0; i < source.given; ++i) {
        EXPECT_EQ(source.Received().Result(i).error, FetchError::Cancelled) << i;
    }
    const std::size_t asked = source.asked;
    fetcher->Fetch(source);
    EXPECT_EQ(source.asked, asked) << "a cancelled fetcher asks for nothing";
}

// The rate limit is one cap for all connections together: with a clock the
// test moves, the bytes handed on never run ahead of rate x time, while all
// eight requests are under way at once.
TEST_F(HttpFetcherTest, OneRateLimitCapsAllConnectionsTogether) {
    for (int i = 0; i < 8; ++i) m_webRoot.Write("chunks/r/" + std::to_string(i), test::RandomBytes(192 * 1024, i));
    StartNginx();
    constexpr std::uint64_t kRate = 1 << 20;
    constexpr std::uint64_t kPiece = 16 * 1024;  // the most one paused transfer may hand on at once
    std::atomic<std::uint64_t> nowMs{0};
    HttpFetcherSettings settings = Settings(m_nginx.BaseUrl(), 8, kRate);
    settings.clockMs = [&] { return nowMs.load(); };
    auto fetcher = MakeHttpFetcher(settings);
    std::vector<HttpRequest> requests;
    for (int i = 0; i < 8; ++i) requests.push_back({"chunks/r/" + std::to_string(i)});
    CollectingReceiver receiver(requests.size());

    auto fetched = std::async(std::launch::async, [&] { fetcher->Fetch(requests, receiver); });
    while (fetched.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        const std::uint64_t now = nowMs.load();
        ASSERT_LE(receiver.Received(), kRate * now / 1000 + kPiece) << "at " << now << " ms on the test's clock";
        nowMs += 20;
    }

    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(receiver.Result(i).Succeeded()) << receiver.Result(i).detail;
        EXPECT_EQ(receiver.Body(i).size(), 192u * 1024);
    }
    EXPECT_GT(fetcher->Stats().rateLimitHoldbacks, 0u);
    // All eight were under way together: nginx sent on eight connections at once.
    EXPECT_EQ(ConnectionsOf(m_nginx.AccessLog()).size(), 8u);
}

}  // namespace
}  // namespace zarn::http
