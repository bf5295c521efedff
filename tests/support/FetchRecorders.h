// What fetcher tests hand a fetcher, on Linux and under Wine alike: a receiver
// that keeps every body and result (and the threads that delivered them), and
// a source that gives its requests shaped by the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpFetcher.h"

namespace zarn::test {

// Keeps every body and every result; counts what arrives, for other threads too.
class CollectingReceiver : public http::HttpReceiver {
public:
    explicit CollectingReceiver(std::size_t count) : m_bodies(count), m_results(count), m_doneCalls(count, 0) {}

    bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        EXPECT_FALSE(m_results[index].has_value()) << "bytes after the end of request " << index;
        m_bodies[index].append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        m_received += bytes.size();
        return refuseFrom < 0 || m_bodies[index].size() < static_cast<std::size_t>(refuseFrom) || index != refuseIndex;
    }
    void OnDone(std::size_t index, const http::FetchResult& result) override {
        std::lock_guard lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
        m_results[index] = result;
        ++m_doneCalls[index];
    }

    std::uint64_t Received() const { return m_received.load(); }
    bool Ended(std::size_t index) {
        std::lock_guard lock(m_mutex);
        return m_results[index].has_value();
    }
    void NoteThread() {
        std::lock_guard lock(m_mutex);
        m_threads.push_back(std::this_thread::get_id());
    }
    const std::string& Body(std::size_t index) const { return m_bodies[index]; }
    const http::FetchResult& Result(std::size_t index) const { return *m_results[index]; }
    // OnDone ran exactly once for every request.
    bool EachDoneOnce() const {
        return std::all_of(m_doneCalls.begin(), m_doneCalls.end(), [](int calls) { return calls == 1; });
    }
    // Every call came on `thread`.
    bool AllOnThread(std::thread::id thread) const {
        return std::all_of(m_threads.begin(), m_threads.end(), [&](std::thread::id id) { return id == thread; });
    }

    // OnBody refuses request `refuseIndex` once it has `refuseFrom` bytes (-1: never).
    long refuseFrom = -1;
    std::size_t refuseIndex = 0;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_bodies;
    std::vector<std::optional<http::FetchResult>> m_results;
    std::vector<int> m_doneCalls;
    std::vector<std::thread::id> m_threads;
    std::atomic<std::uint64_t> m_received{0};
};

// Gives its requests in order, shaped by the test: with a window, request
// k + window only once request k has ended; with a hold, nothing at request
// `holdAt` until a body piece arrived after it was first asked for. It keeps
// what came as CollectingReceiver does, and counts what the fetcher did.
class ShapedSource : public http::HttpRequestSource {
public:
    explicit ShapedSource(std::vector<http::HttpRequest> requests)
        : m_requests(std::move(requests)), m_receiver(m_requests.size()) {}

    std::optional<http::HttpRequest> NextRequest() override {
        m_receiver.NoteThread();
        ++asked;
        if (given == m_requests.size()) return std::nullopt;
        if (window > 0 && given >= window && !m_receiver.Ended(given - window)) return std::nullopt;
        if (holdAt && given == *holdAt && !m_released) {
            m_held = true;
            return std::nullopt;
        }
        if (holdAt && given == *holdAt) heldGivenWhileFirstRan = !m_receiver.Ended(0);
        mostInFlight = std::max(mostInFlight, ++m_inFlight);
        return m_requests[given++];
    }
    bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) override {
        EXPECT_LT(index, given);
        m_released = m_held;
        return m_receiver.OnBody(index, bytes);
    }
    void OnDone(std::size_t index, const http::FetchResult& result) override {
        EXPECT_LT(index, given);
        --m_inFlight;
        m_receiver.OnDone(index, result);
    }

    CollectingReceiver& Received() { return m_receiver; }

    std::size_t window = 0;  // 0: none
    std::optional<std::size_t> holdAt;
    // What the fetcher did.
    std::size_t given = 0;
    std::size_t asked = 0;
    std::size_t mostInFlight = 0;
    bool heldGivenWhileFirstRan = false;

private:
    std::vector<http::HttpRequest> m_requests;
    CollectingReceiver m_receiver;
    std::size_t m_inFlight = 0;
    bool m_held = false;
    bool m_released = false;
};

// Ranges of a file of `size` bytes (at least 300,000) and what each brings:
// its first and last byte, a middle, the whole file, one that runs past the
// end (fewer bytes: the receiver counts them) and one that begins there.
struct RangeCase {
    http::ByteRange range;
    int status = 0;
    std::uint64_t bytes = 0;  // handed on
};

inline std::vector<RangeCase> RangeCases(std::uint64_t size) {
    return {
        {{0, 1}, 206, 1},
        {{size - 1, 1}, 206, 1},
        {{1000, 300000}, 206, 300000},
        {{0, size}, 206, size},
        {{size - 10, 100}, 206, 10},
        {{size, 10}, 416, 0},
    };
}

}  // namespace zarn::test
