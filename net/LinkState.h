// The state of the connection to the update server, as the update engine reads it.
#pragma once

#include <cstdint>

namespace zarn {

enum class LinkState : std::int32_t {
    Idle = 0,       // not connected yet; the connection's next step connects
    Failed = 1,     // connect, hello or the link failed; the connection's worker has ended
    Handshake = 2,  // connected, hello sent, waiting for the server's acceptance
    Ready = 3,      // accepted: messages are queued, and sending is allowed
};

}  // namespace zarn
