/*
 * One thread polls a loopback listener and gives each accepted connection its own thread, which
 * reads up to the end of the request head, runs the answer chosen by connection number and closes
 * the socket. The answers are closures that carry their own data and get the peer's stop flag. The
 * destructor sets that flag and joins the threads, so an answer that loops has to check it.
 */
#include "tests/http/RawHttpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zarn::test {

namespace {

constexpr int kPollMs = 20;

// True once the request head ("\r\n\r\n") arrived; false when the client left or the peer stops.
bool ReadRequestHead(int socket, const std::atomic<bool>& stopping) {
    std::string head;
    char buffer[4096];
    // Searching the whole accumulated head finds a terminator split across two reads.
    while (!stopping && head.find("\r\n\r\n") == std::string::npos) {
        pollfd ready{socket, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the loop condition, so a stop is noticed
        // within about 20 ms.
        if (::poll(&ready, 1, kPollMs) <= 0) continue;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return !stopping;
}

// True when the client closed its end (or the socket broke).
bool ClientGone(int socket) {
    pollfd ready{socket, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) return false;
    char byte;
    // MSG_PEEK leaves a waiting byte in the queue. A result of 0 is the client's orderly end.
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Gives the bytes sent time to leave, then drops the connection with a reset.
void ResetSoon(int socket) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // On with a linger time of 0 makes the later close() in Serve discard unsent data and send a
    // reset. Without the sleep before it, the answer's last bytes could be lost.
    const linger abort{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

std::string Head(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

}  // namespace

RawHttpPeer::RawHttpPeer(std::vector<Answer> answers) : m_answers(std::move(answers)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

RawHttpPeer::~RawHttpPeer() {
    m_stopping = true;
    // Joining the acceptor first means m_connections can no longer grow while its threads are
    // joined. It isn't joinable when the constructor failed early.
    if (m_acceptor.joinable()) m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (std::thread& connection : m_connections) connection.join();
    if (m_listener >= 0) ::close(m_listener);
}

void RawHttpPeer::AcceptLoop() {
    while (!m_stopping) {
        pollfd ready{m_listener, POLLIN, 0};
        if (::poll(&ready, 1, kPollMs) <= 0) continue;
        const int socket = ::accept(m_listener, nullptr, nullptr);
        if (socket < 0) continue;
        const auto number = static_cast<std::size_t>(m_accepted++);
        // Counted before the thread starts, so its decrement in Serve can't come first.
        ++m_open;
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, socket, number] { Serve(socket, number); });
    }
}

void RawHttpPeer::Serve(int socket, std::size_t number) {
    // With two answers, connections 0, 1 and 2 get answers 0, 1 and 1. The list must not be empty,
    // and the last answer may run on several threads at once.
    if (ReadRequestHead(socket, m_stopping)) m_answers[std::min(number, m_answers.size() - 1)](socket, m_stopping);
    ::close(socket);
    --m_open;
}

bool RawHttpPeer::SendText(int socket, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// CutShort(1000, 200, false) leaves the client 800 bytes short, followed by a normal end of
// stream.
RawHttpPeer::Answer RawHttpPeer::CutShort(std::size_t length, std::size_t sent, bool reset) {
    return [length, sent, reset](int socket, const std::atomic<bool>&) {
        SendText(socket, Head(length) + std::string(sent, 'x'));
        if (reset) {
            ResetSoon(socket);
        } else {
            ::shutdown(socket, SHUT_WR);
        }
    };
}

RawHttpPeer::Answer RawHttpPeer::ChunkedCutShort() {
    return [](int socket, const std::atomic<bool>&) {
        // The chunk size 400 is hexadecimal, matching the 1024 bytes sent.
        SendText(socket,
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'x') + "\r\n");
        ::shutdown(socket, SHUT_WR);
    };
}

RawHttpPeer::Answer RawHttpPeer::Silent() {
    return [](int socket, const std::atomic<bool>& stopping) {
        while (!stopping && !ClientGone(socket)) {
        }
    };
}

RawHttpPeer::Answer RawHttpPeer::Raw(std::string text) {
    return [text = std::move(text)](int socket, const std::atomic<bool>&) {
        SendText(socket, text);
        ::shutdown(socket, SHUT_WR);
    };
}

RawHttpPeer::Answer RawHttpPeer::RawThenReset(std::string text) {
    return [text = std::move(text)](int socket, const std::atomic<bool>&) {
        SendText(socket, text);
        ResetSoon(socket);
    };
}

RawHttpPeer::Answer RawHttpPeer::Whole(std::string body) {
    return [body = std::move(body)](int socket, const std::atomic<bool>&) {
        SendText(socket, Head(body.size()) + body);
        ::shutdown(socket, SHUT_WR);
    };
}

RawHttpPeer::Answer RawHttpPeer::Trickle() {
    return [](int socket, const std::atomic<bool>& stopping) {
        if (!SendText(socket, Head(std::size_t{1} << 40))) return;
        const std::string piece(1024, 't');
        // ClientGone's poll paces the loop: one 1024-byte piece per 20 ms, roughly 50 KB/s, while
        // the client is quiet.
        while (!stopping && !ClientGone(socket) && SendText(socket, piece)) {
        }
    };
}

}  // namespace zarn::test
