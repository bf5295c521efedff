// zarn-paced-relay TARGET_PORT MBIT [DELAY_MS]: a stand-in for a slow line where the
// benchmark must not shape the loopback that everything else uses. Listens on 127.0.0.1
// (a port the system picks, printed as "listening on 127.0.0.1:PORT"), and
// relays each connection to 127.0.0.1:TARGET_PORT: requests unchanged, the
// server's replies paced to MBIT megabits per second. With DELAY_MS, each
// direction also arrives DELAY_MS later, as over a long line: a round trip then
// costs twice that. All connections then share one paced line (as a player's
// several connections share the player's link), whose queue holds about one
// round trip of bytes, so TCP's own flow control slows the server.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/SocketHandle.h"

namespace {

using namespace zarn::platform;
using Clock = std::chrono::steady_clock;

bool SendAll(const SocketHandle& socket, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const IoResult sent = SendSome(socket, bytes, count);
        if (sent.status != IoStatus::Bytes) return false;
        bytes += sent.bytes;
        count -= sent.bytes;
    }
    return true;
}

// Copies `from` to `to`; with a rate, never ahead of rate x elapsed time.
void Pump(const SocketHandle& from, const SocketHandle& to, double bytesPerSecond) {
    std::vector<std::uint8_t> buffer(16 * 1024);
    const Clock::time_point start = Clock::now();
    double sent = 0;
    for (;;) {
        const IoResult got = ReceiveSome(from, buffer.data(), buffer.size());
        if (got.status != IoStatus::Bytes) break;
        if (bytesPerSecond > 0) {
            sent += static_cast<double>(got.bytes);
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(sent / bytesPerSecond)));
        }
        if (!SendAll(to, buffer.data(), got.bytes)) break;
    }
    ShutdownAbortive(to);
}

// The bytes of one line between a reader and a writer thread, each piece with
// the time it may arrive at the far end. Holds at most `limit` bytes: a reader
// ahead of the line waits, and the sender's TCP window closes.
class DelayLine {
public:
    explicit DelayLine(std::size_t limit) : m_limit(limit) {}

    struct Piece {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;  // empty: the sending side ended
    };

    void Push(Piece piece) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_bytes < m_limit || m_closed; });
        m_bytes += piece.bytes.size();
        m_pieces.push_back(std::move(piece));
        m_changed.notify_all();
    }
    Piece Pop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_pieces.empty(); });
        Piece piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        m_bytes -= piece.bytes.size();
        m_changed.notify_all();
        return piece;
    }
    // The writer gave up: the reader must not wait for room any more.
    void Close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    std::size_t m_bytes = 0;
    std::size_t m_limit;
    bool m_closed = false;
};

// The paced direction's line, shared by all connections as one link is: a
// piece leaves once the line is free and takes its size / rate to send. A
// reader whose piece would wait more than `maxQueue` in the line's queue waits
// before it reads on (a router's queue of about one round trip).
class SharedLine {
public:
    SharedLine(double bytesPerSecond, Clock::duration maxQueue) : m_rate(bytesPerSecond), m_maxQueue(maxQueue) {}

    // When `count` bytes read now will have left the line.
    Clock::time_point Reserve(std::size_t count) {
        std::unique_lock lock(m_mutex);
        for (Clock::time_point now = Clock::now();; now = Clock::now()) {
            if (m_free - now <= m_maxQueue) {
                m_free =
                    std::max(m_free, now) + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(static_cast<double>(count) / m_rate));
                return m_free;
            }
            const Clock::time_point room = m_free - m_maxQueue;
            lock.unlock();
            std::this_thread::sleep_until(room);
            lock.lock();
        }
    }

private:
    std::mutex m_mutex;
    double m_rate;
    Clock::duration m_maxQueue;
    Clock::time_point m_free = Clock::now();
};

// Copies `from` to `to` through a line of `delay` each way, paced by `paced`
// when given: each piece arrives `delay` after it left the line.
void DelayedPump(const SocketHandle& from, const SocketHandle& to, SharedLine* paced, Clock::duration delay) {
    DelayLine line(4 << 20);
    std::thread writer([&] {
        for (;;) {
            DelayLine::Piece piece = line.Pop();
            if (piece.bytes.empty()) break;
            std::this_thread::sleep_until(piece.due);
            if (!SendAll(to, piece.bytes.data(), piece.bytes.size())) break;
        }
        line.Close();
        ShutdownAbortive(to);
    });
    std::vector<std::uint8_t> buffer(16 * 1024);
    for (;;) {
        const IoResult got = ReceiveSome(from, buffer.data(), buffer.size());
        const std::size_t count = got.status == IoStatus::Bytes ? got.bytes : 0;
        const Clock::time_point sent = paced != nullptr && count > 0 ? paced->Reserve(count) : Clock::now();
        line.Push({sent + delay, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + count)});
        if (count == 0) break;
    }
    writer.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: zarn-paced-relay TARGET_PORT MBIT [DELAY_MS]\n", stderr);
        return 64;
    }
    const auto target = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const double bytesPerSecond = std::atof(argv[2]) * 1e6 / 8;
    const auto delay = std::chrono::milliseconds(argc == 4 ? std::atoi(argv[3]) : 0);
    SharedLine downlink(bytesPerSecond, 2 * delay);
    SharedLine* const paced = bytesPerSecond > 0 ? &downlink : nullptr;
    std::uint16_t port = 0;
    const SocketHandle listener = ListenLoopback(port);
    if (!listener.Valid()) return 1;
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    Ipv4Address loopback;
    loopback.octets = {127, 0, 0, 1};
    for (;;) {
        auto client = std::make_shared<SocketHandle>(Accept(listener));
        if (!client->Valid()) continue;
        auto server = std::make_shared<SocketHandle>(CreateTcpSocket());
        if (!server->Valid() || !Connect(*server, loopback, target)) continue;
        // Both ends send at once, as the launcher and the server do: with
        // Nagle's wait, a file's small size reply would hold back its first
        // chunk until the launcher's delayed acknowledgement.
        SetNoDelay(*client);
        SetNoDelay(*server);
        if (delay.count() == 0) {
            std::thread([client, server] { Pump(*client, *server, 0); }).detach();
            std::thread([client, server, bytesPerSecond] { Pump(*server, *client, bytesPerSecond); }).detach();
        } else {
            std::thread([client, server, delay] { DelayedPump(*client, *server, nullptr, delay); }).detach();
            std::thread([client, server, paced, delay] { DelayedPump(*server, *client, paced, delay); }).detach();
        }
    }
}
