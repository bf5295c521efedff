// The event a receiver waits on: it fires when its socket has data or was closed
// by the peer, and when another thread signals it to end the wait. A connect can
// wait on it the same way, so that another thread can cut a slow one short.
#pragma once

#include <cstdint>

#include "platform/Socket.h"
#include "platform/SocketHandle.h"

namespace zarn::platform {

enum class NetworkWait : std::uint8_t {
    Readable,   // data, the peer's close or an error is pending: a receive tells which
    Signalled,  // Signal was called
    TimedOut,
    Failed,
};

enum class ConnectStatus : std::uint8_t {
    Connected,
    Failed,     // refused, unreachable, or the socket is unusable
    TimedOut,   // no answer within the time allowed (a black-holed address)
    Cancelled,  // Signal was called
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
    bool Valid() const;
    // Wakes every wait, current and future: a signalled event stays signalled.
    void Signal();
    // Waits at most `timeoutMs` (kInfinite: no limit).
    NetworkWait Wait(std::uint32_t timeoutMs);
    // Connects the watched socket, waiting at most `timeoutMs` for the peer. A
    // signalled event ends the attempt at once, before or during the wait.
    ConnectStatus Connect(const Ipv4Address& address, std::uint16_t port, std::uint32_t timeoutMs);

private:
    NativeSocket m_socket = kInvalidSocket;
#ifdef _WIN32
    void* m_socketEvent = nullptr;  // set by Winsock on data, close and connect
    void* m_wakeEvent = nullptr;    // set by Signal, never reset
    bool m_peerClosed = false;      // Winsock reports a close only once; it stays readable
#else
    int m_wakeFd = -1;
#endif
};

}  // namespace zarn::platform
