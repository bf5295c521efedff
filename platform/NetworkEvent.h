// The event a receiver waits on: it fires when its socket has data or was closed
// by the peer, and when another thread signals it to end the wait.
#pragma once

#include <cstdint>

#include "platform/SocketHandle.h"

namespace zarn::platform {

enum class NetworkWait : std::uint8_t {
    Readable,   // data, the peer's close or an error is pending: a receive tells which
    Signalled,  // Signal was called
    TimedOut,
    Failed,
};

class NetworkEvent {
public:
    NetworkEvent() = default;
    ~NetworkEvent();
    NetworkEvent(const NetworkEvent&) = delete;
    NetworkEvent& operator=(const NetworkEvent&) = delete;

    // Watches `socket`, which must outlive this event's waits, and makes it
    // non-blocking. False (and no event) when that is not possible.
    bool Create(const SocketHandle& socket);
    bool Valid() const { return m_wakeFd != -1; }
    // Wakes every wait, current and future: a signalled event stays signalled.
    void Signal();
    // Waits at most `timeoutMs` (kInfinite: no limit).
    NetworkWait Wait(std::uint32_t timeoutMs);

private:
    NativeSocket m_socket = kInvalidSocket;
    int m_wakeFd = -1;
};

}  // namespace zarn::platform
