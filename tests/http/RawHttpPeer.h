// A small socket server on 127.0.0.1 that answers HTTP requests the way a
// broken server or network does: cuts the body short, resets the connection,
// never answers, trickles. It reads each connection's request head, then runs
// the answer given for that connection, on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarn::test {

class RawHttpPeer {
public:
    // Runs on the connection's socket once its request head arrived; `stopping`
    // turns true when the peer is destroyed.
    using Answer = std::function<void(int socket, const std::atomic<bool>& stopping)>;

    // The n-th connection gets answers[n], the ones after the last get the last.
    explicit RawHttpPeer(std::vector<Answer> answers);
    ~RawHttpPeer();
    RawHttpPeer(const RawHttpPeer&) = delete;
    RawHttpPeer& operator=(const RawHttpPeer&) = delete;

    bool Listening() const { return m_listener >= 0; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int Accepted() const { return m_accepted.load(); }
    // Connections whose answer still runs.
    int Open() const { return m_open.load(); }

    // Answers.
    // A head announcing `length` bytes, then `sent` of them, then the connection
    // ends: reset (unread data, SO_LINGER 0) or closed in good order.
    static Answer CutShort(std::size_t length, std::size_t sent, bool reset);
    // A chunked body whose last chunk never comes, closed in good order.
    static Answer ChunkedCutShort();
    // Reads and never answers, until the client goes away.
    static Answer Silent();
    // `text` as it is, then the connection is closed in good order.
    static Answer Raw(std::string text);
    // `text` as it is, then the connection is reset.
    static Answer RawThenReset(std::string text);
    // A whole 200 answer with `body`, then the connection is closed.
    static Answer Whole(std::string body);
    // An endless body, a little at a time, until the client goes away.
    static Answer Trickle();

    static bool SendText(int socket, std::string_view text);

private:
    void AcceptLoop();
    void Serve(int socket, std::size_t number);

    std::vector<Answer> m_answers;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

}  // namespace zarn::test
