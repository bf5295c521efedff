// zarn-paced-relay TARGET_PORT MBIT: a stand-in for a slow line where the
// benchmark must not shape the loopback that everything else uses. Listens on 127.0.0.1
// (a port the system picks, printed as "listening on 127.0.0.1:PORT"), and
// relays each connection to 127.0.0.1:TARGET_PORT: requests unchanged, the
// server's replies paced to MBIT megabits per second.
#include <chrono>
#include <cstdint>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: zarn-paced-relay TARGET_PORT MBIT\n", stderr);
        return 64;
    }
    const auto target = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const double bytesPerSecond = std::atof(argv[2]) * 1e6 / 8;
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
        std::thread([client, server] { Pump(*client, *server, 0); }).detach();
        std::thread([client, server, bytesPerSecond] { Pump(*server, *client, bytesPerSecond); }).detach();
    }
}
