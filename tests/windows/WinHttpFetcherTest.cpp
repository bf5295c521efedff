// The Windows fetcher (WinHTTP) against a real nginx that http-e2e.sh starts
// on the Linux side: files of many sizes arrive byte-identical with 8 requests
// in flight, from a list or from a source asked on Fetch's thread, ranges of
// a file arrive exactly, a 404 is a status and each request ends on its own,
// and Cancel from another thread ends every transfer at once. The web root is
// read through Wine's Z: drive for the comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpFetcher.h"
#include "platform/Socket.h"
#include "tests/support/Eventually.h"
#include "tests/support/FetchRecorders.h"

namespace zarn::http {
namespace {

using test::CollectingReceiver;
using test::ShapedSource;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}


// The bytes the broken server's range answers are cut from.
std::string BrokenServerFile() {
    std::string file(100000, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 7 + 3) % 256);
    return file;
}

class WinHttpFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_baseUrl = Environment("ZARN_HTTP_BASE_URL");
        m_webRoot = Environment("ZARN_HTTP_WEBROOT");
        ASSERT_FALSE(m_baseUrl.empty() || m_webRoot.empty()) << "run through http-e2e.sh";
    }

    std::unique_ptr<HttpFetcher> Fetcher(unsigned inFlight, std::uint64_t rate = 0) {
        HttpFetcherSettings settings;
        settings.baseUrl = m_baseUrl;
        settings.maxInFlight = inFlight;
        settings.bytesPerSecond = rate;
        auto fetcher = MakeHttpFetcher(settings);
        EXPECT_NE(fetcher, nullptr);
        return fetcher;
    }

    // The web root's small files (chunks/XX/...), as paths relative to it.
    std::vector<std::string> ChunkPaths() const {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_webRoot / "chunks")) {
            if (!entry.is_regular_file() || entry.path().parent_path().filename() == "big") continue;
            paths.push_back(std::filesystem::relative(entry.path(), m_webRoot).generic_string());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::string Content(const std::string& path) const {
        std::ifstream in(m_webRoot / path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string m_baseUrl;
    std::filesystem::path m_webRoot;
};

TEST_F(WinHttpFetcherTest, ManyFilesArriveWholeWithEightInFlight) {
    const std::vector<std::string> paths = ChunkPaths();
    ASSERT_EQ(paths.size(), 200u);
    std::vector<HttpRequest> requests;
    // The mark lets http-e2e.sh find these requests in nginx's access log.
    for (const std::string& path : paths) requests.push_back({path + "?many-files"});
    auto fetcher = Fetcher(8);
    ASSERT_NE(fetcher, nullptr);

    // Twice on one fetcher: the second round goes over the connections of the
    // first, its requests from a source that would allow 12 in flight.
    for (int round = 0; round < 2; ++round) {
        ShapedSource source(requests);
        source.window = 12;
        CollectingReceiver& receiver = source.Received();
        if (round == 0) {
            fetcher->Fetch(requests, receiver);
        } else {
            fetcher->Fetch(source);
            EXPECT_EQ(source.mostInFlight, 8u) << "every slot filled, never more";
        }
        ASSERT_TRUE(receiver.EachDoneOnce());
        EXPECT_TRUE(receiver.AllOnThread(std::this_thread::get_id()))
            << "the source and the receiver are called on Fetch's thread";
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ASSERT_TRUE(receiver.Result(i).Succeeded()) << paths[i] << ": " << receiver.Result(i).detail;
            EXPECT_EQ(receiver.Result(i).status, 200);
            const std::string content = Content(paths[i]);
            ASSERT_EQ(receiver.Body(i), content) << paths[i];
            EXPECT_EQ(receiver.Result(i).bodyBytes, content.size());
        }
    }
    const FetchStats stats = fetcher->Stats();
    EXPECT_EQ(stats.requests, 2 * paths.size());
    EXPECT_GE(stats.connectionsOpened, 1u);
    EXPECT_LE(stats.connectionsOpened, 8u) << "connections are kept and reused";
}

TEST_F(WinHttpFetcherTest, EachRequestEndsOnItsOwnA404IsAStatus) {
    const std::vector<std::string> chunks = ChunkPaths();
    const std::vector<HttpRequest> requests = {
        {chunks[0]},
        {"chunks/00/not-there"},
        {chunks[3]},  // several MiB: the receiver stops it after its first piece
        {"http://127.0.0.1:1/nobody-listens"},
        {"http://:80/no-host"},
        {chunks[1]},
    };
    auto fetcher = Fetcher(2);
    ASSERT_NE(fetcher, nullptr);
    CollectingReceiver receiver(requests.size());
    receiver.refuseIndex = 2;
    receiver.refuseFrom = 1;
    fetcher->Fetch(requests, receiver);

    ASSERT_TRUE(receiver.EachDoneOnce());
    EXPECT_EQ(receiver.Result(1).error, FetchError::None);
    EXPECT_EQ(receiver.Result(1).status, 404);
    EXPECT_EQ(receiver.Body(1), "") << "an error page is not the file";
    EXPECT_EQ(receiver.Result(2).error, FetchError::StoppedByReceiver);
    EXPECT_LT(receiver.Body(2).size(), Content(chunks[3]).size());
    EXPECT_EQ(receiver.Result(3).error, FetchError::ConnectFailed) << receiver.Result(3).detail;
    EXPECT_EQ(receiver.Result(4).error, FetchError::BadUrl) << receiver.Result(4).detail;
    for (std::size_t i : {0u, 5u}) {
        EXPECT_TRUE(receiver.Result(i).Succeeded()) << requests[i].url << ": " << receiver.Result(i).detail;
        EXPECT_EQ(receiver.Body(i), Content(requests[i].url));
    }
}

// A source with nothing for now is asked again after the next body piece:
// the request it gives then starts while the first (several MiB) still runs.
TEST_F(WinHttpFetcherTest, ASourceThatHadNothingIsAskedAgainAfterABodyPiece) {
    const std::vector<std::string> chunks = ChunkPaths();
    auto fetcher = Fetcher(4);
    ASSERT_NE(fetcher, nullptr);
    ShapedSource source({{chunks[3]}, {chunks[1]}, {chunks[2]}});
    source.holdAt = 1;
    fetcher->Fetch(source);

    EXPECT_TRUE(source.heldGivenWhileFirstRan);
    ASSERT_TRUE(source.Received().EachDoneOnce());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(source.Received().Result(i).Succeeded()) << source.Received().Result(i).detail;
        EXPECT_EQ(source.Received().Body(i), Content(chunks[i == 0 ? 3 : i])) << i;
    }
}

// Ranges of one file from nginx, byte for byte; a range past the end is a status.
TEST_F(WinHttpFetcherTest, RangesOfAFileArriveExactly) {
    const std::string path = ChunkPaths()[3];
    const std::string file = Content(path);
    const std::uint64_t size = file.size();
    const std::vector<test::RangeCase> cases = test::RangeCases(size);
    std::vector<HttpRequest> requests;
    for (const test::RangeCase& c : cases) requests.push_back({path, c.range});
    auto fetcher = Fetcher(4);
    ASSERT_NE(fetcher, nullptr);
    CollectingReceiver receiver(requests.size());
    fetcher->Fetch(requests, receiver);

    ASSERT_TRUE(receiver.EachDoneOnce());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const test::RangeCase& c = cases[i];
        SCOPED_TRACE(std::to_string(c.range.first) + " + " + std::to_string(c.range.length));
        EXPECT_EQ(receiver.Result(i).error, FetchError::None) << receiver.Result(i).detail;
        EXPECT_EQ(receiver.Result(i).status, c.status);
        EXPECT_EQ(receiver.Result(i).bodyBytes, c.bytes);
        EXPECT_EQ(receiver.Body(i), c.status == 206 ? file.substr(c.range.first, c.bytes) : "");
    }

    // A range that cannot be sent ends BadUrl on its own, and the one slot goes on to the next request.
    const std::vector<HttpRequest> mixed = {
        {path, ByteRange{0, 0}}, {path, ByteRange{1000, 10}}, {path, ByteRange{UINT64_MAX, 2}}};
    auto one = Fetcher(1);
    ASSERT_NE(one, nullptr);
    CollectingReceiver unsendable(mixed.size());
    one->Fetch(mixed, unsendable);
    ASSERT_TRUE(unsendable.EachDoneOnce());
    EXPECT_EQ(unsendable.Result(0).error, FetchError::BadUrl);
    EXPECT_EQ(unsendable.Result(1).status, 206);
    EXPECT_EQ(unsendable.Body(1), file.substr(1000, 10));
    EXPECT_EQ(unsendable.Result(2).error, FetchError::BadUrl);
}

// Cancel from another thread while transfers fed by a source run and wait for
// the rate limit: Fetch returns, every request under way ends Cancelled, the
// source is asked for nothing more, and a later Fetch ends Cancelled too.
TEST_F(WinHttpFetcherTest, CancelEndsEveryTransferAtOnce) {
    auto fetcher = Fetcher(8, 256 * 1024);
    ASSERT_NE(fetcher, nullptr);
    std::vector<HttpRequest> requests;
    for (int i = 0; i < 1000; ++i) requests.push_back({"chunks/big/file?copy=" + std::to_string(i)});
    ShapedSource source(requests);

    auto fetched = std::async(std::launch::async, [&] { fetcher->Fetch(source); });
    ASSERT_TRUE(test::Eventually([&] { return source.Received().Received() > 64 * 1024; }));
    fetcher->Cancel();
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Fetch did not return";

    // Eight filled the slots, none ended before the cancel: none was asked for after it.
    EXPECT_EQ(source.given, 8u);
    for (std::size_t i = 0; i < source.given; ++i) {
        EXPECT_EQ(source.Received().Result(i).error, FetchError::Cancelled) << i;
        EXPECT_LT(source.Received().Body(i).size(), 16u << 20);
    }
    EXPECT_GT(fetcher->Stats().rateLimitHoldbacks, 0u);

    const std::size_t asked = source.asked;
    fetcher->Fetch(source);
    EXPECT_EQ(source.asked, asked) << "a cancelled fetcher asks for nothing";
    CollectingReceiver later(2);
    fetcher->Fetch(std::span(requests).first(2), later);
    EXPECT_TRUE(later.EachDoneOnce());
    EXPECT_EQ(later.Result(0).error, FetchError::Cancelled);
    EXPECT_EQ(later.Result(1).error, FetchError::Cancelled);
}

// A body cut short, a server that stops sending, one that never answers, a
// connection closed before any answer: each a reason, never a success or a hang.
// Range requests answered otherwise than nginx does: a 200 of the whole file
// and a 206 of more than asked bring the range's bytes and no more, a 206
// that begins elsewhere is refused.
TEST_F(WinHttpFetcherTest, BrokenAnswersEndWithTheirReason) {
    HttpFetcherSettings settings;
    settings.baseUrl = Environment("ZARN_HTTP_BROKEN_URL");
    ASSERT_FALSE(settings.baseUrl.empty()) << "run through http-e2e.sh";
    settings.stallTimeoutMs = 1000;
    auto fetcher = MakeHttpFetcher(settings);
    ASSERT_NE(fetcher, nullptr);
    const ByteRange range{.first = 1000, .length = 5000};  // what the server's range answers are made for
    const std::vector<HttpRequest> requests = {
        {"truncated"},          {"stall"}, {"silent"}, {"drop"}, {"ignores-range", range}, {"more-range", range},
        {"wrong-range", range},
    };
    CollectingReceiver receiver(requests.size());
    fetcher->Fetch(requests, receiver);
    const std::string wanted = BrokenServerFile().substr(range.first, range.length);
    for (std::size_t i : {4u, 5u}) {
        EXPECT_TRUE(receiver.Result(i).Succeeded()) << requests[i].url << ": " << receiver.Result(i).detail;
        EXPECT_EQ(receiver.Body(i), wanted) << requests[i].url;
    }
    EXPECT_EQ(receiver.Result(6).error, FetchError::ProtocolError) << receiver.Result(6).detail;
    EXPECT_EQ(receiver.Body(6), "");

    ASSERT_TRUE(receiver.EachDoneOnce());
    EXPECT_EQ(receiver.Result(0).error, FetchError::BodyTruncated) << receiver.Result(0).detail;
    EXPECT_EQ(receiver.Result(1).error, FetchError::TimedOut) << receiver.Result(1).detail;
    EXPECT_EQ(receiver.Result(2).error, FetchError::TimedOut) << receiver.Result(2).detail;
    // Wine's WinHTTP calls an answer that never came an invalid one.
    EXPECT_THAT(receiver.Result(3).error, ::testing::AnyOf(FetchError::ConnectionDropped, FetchError::ProtocolError))
        << receiver.Result(3).detail;
}

// A server that takes the connection and never answers (a listener that never
// accepts: the system completes the handshake): Cancel still ends the request
// at once, though the call waiting for the answer may go on inside WinHTTP.
TEST_F(WinHttpFetcherTest, CancelEndsARequestToASilentServer) {
    std::uint16_t port = 0;
    const platform::SocketHandle listener = platform::ListenLoopback(port);
    ASSERT_NE(port, 0);
    HttpFetcherSettings settings;
    settings.baseUrl = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto fetcher = MakeHttpFetcher(settings);
    ASSERT_NE(fetcher, nullptr);
    const std::vector<HttpRequest> requests = {{"silent/a"}, {"silent/b"}, {"silent/c"}};
    CollectingReceiver receiver(requests.size());

    auto fetched = std::async(std::launch::async, [&] { fetcher->Fetch(requests, receiver); });
    EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "no answer yet";
    fetcher->Cancel();
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "Fetch did not return";
    EXPECT_TRUE(receiver.EachDoneOnce());
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(receiver.Result(i).error, FetchError::Cancelled);
}

}  // namespace
}  // namespace zarn::http
