// zarn-silent-server: listens on 127.0.0.1 (a port the system picks, printed as
// "listening on 127.0.0.1:PORT"), accepts every connection and never answers,
// never reads, never closes: a launcher connected to it waits out its handshake
// time-out. The update benchmark measures how much CPU that waiting costs.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/Socket.h"
#include "platform/SocketHandle.h"

int main() {
    std::uint16_t port = 0;
    const zarn::platform::SocketHandle listener = zarn::platform::ListenLoopback(port);
    if (!listener.Valid()) {
        std::fputs("zarn-silent-server: cannot listen\n", stderr);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    std::vector<zarn::platform::SocketHandle> held;
    for (;;) {
        zarn::platform::SocketHandle connection = zarn::platform::Accept(listener);
        if (connection.Valid()) held.push_back(std::move(connection));
    }
}
