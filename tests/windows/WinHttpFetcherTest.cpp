// The Windows fetcher (WinHTTP) against a real nginx that http-e2e.sh starts
// on the Linux side: files of many sizes arrive byte-identical with 8 requests
// in flight, a 404 is a status and each request ends on its own, and Cancel
// from another thread ends every transfer at once. The web root is read
// through Wine's Z: drive for the comparison.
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

namespace zarn::http {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Keeps every body and every result, and the threads that delivered them.
class CollectingReceiver : public HttpReceiver {
public:
    explicit CollectingReceiver(std::size_t count) : m_bodies(count), m_results(count), m_doneCalls(count, 0) {}

    bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        m_bodies[index].append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        m_received += bytes.size();
        return index != refuseIndex || m_bodies[index].empty();
    }
    void OnDone(std::size_t index, const FetchResult& result) override {
        std::lock_guard lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        m_results[index] = result;
        ++m_doneCalls[index];
    }

    std::uint64_t Received() const { return m_received.load(); }
    const std::string& Body(std::size_t index) const { return m_bodies[index]; }
    const FetchResult& Result(std::size_t index) const { return *m_results[index]; }
    bool EachDoneOnce() const {
        return std::all_of(m_doneCalls.begin(), m_doneCalls.end(), [](int calls) { return calls == 1; });
    }
    bool AllOnThread(std::thread::id thread) const {
        return std::all_of(m_threads.begin(), m_threads.end(), [&](std::thread::id id) { return id == thread; });
    }

    // OnBody refuses this request's second piece.
    std::size_t refuseIndex = static_cast<std::size_t>(-1);

private:
    std::mutex m_mutex;
    std::vector<std::string> m_bodies;
    std::vector<std::optional<FetchResult>> m_results;
    std::vector<int> m_doneCalls;
    std::vector<std::thread::id> m_threads;
    std::atomic<std::uint64_t> m_received{0};
};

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

    // Twice on one fetcher: the second round goes over the connections of the first.
    for (int round = 0; round < 2; ++round) {
        CollectingReceiver receiver(requests.size());
        fetcher->Fetch(requests, receiver);
        ASSERT_TRUE(receiver.EachDoneOnce());
        EXPECT_TRUE(receiver.AllOnThread(std::this_thread::get_id())) << "the receiver is called on Fetch's thread";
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

// Cancel from another thread while transfers run and others wait for the rate
// limit: Fetch returns, every request ends Cancelled, and a later Fetch does too.
TEST_F(WinHttpFetcherTest, CancelEndsEveryTransferAtOnce) {
    auto fetcher = Fetcher(8, 256 * 1024);
    ASSERT_NE(fetcher, nullptr);
    std::vector<HttpRequest> requests;
    for (int i = 0; i < 12; ++i) requests.push_back({"chunks/big/file?copy=" + std::to_string(i)});
    CollectingReceiver receiver(requests.size());

    auto fetched = std::async(std::launch::async, [&] { fetcher->Fetch(requests, receiver); });
    ASSERT_TRUE(test::Eventually([&] { return receiver.Received() > 64 * 1024; }));
    fetcher->Cancel();
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Fetch did not return";

    EXPECT_TRUE(receiver.EachDoneOnce());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(receiver.Result(i).error, FetchError::Cancelled) << i;
        EXPECT_LT(receiver.Body(i).size(), 16u << 20);
    }
    EXPECT_GT(fetcher->Stats().rateLimitHoldbacks, 0u);

    CollectingReceiver later(1);
    fetcher->Fetch(std::span(requests).first(1), later);
    EXPECT_EQ(later.Result(0).error, FetchError::Cancelled);
}

// A body cut short, a server that stops sending, one that never answers, a
// connection closed before any answer: each a reason, never a success or a hang.
TEST_F(WinHttpFetcherTest, BrokenAnswersEndWithTheirReason) {
    HttpFetcherSettings settings;
    settings.baseUrl = Environment("ZARN_HTTP_BROKEN_URL");
    ASSERT_FALSE(settings.baseUrl.empty()) << "run through http-e2e.sh";
    settings.stallTimeoutMs = 1000;
    auto fetcher = MakeHttpFetcher(settings);
    ASSERT_NE(fetcher, nullptr);
    const std::vector<HttpRequest> requests = {{"truncated"}, {"stall"}, {"silent"}, {"drop"}};
    CollectingReceiver receiver(requests.size());
    fetcher->Fetch(requests, receiver);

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
