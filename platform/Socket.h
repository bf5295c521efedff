// TCP over IPv4 through our own small types: what the server link and its
// tests need from the OS's socket layer, and nothing more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/SocketHandle.h"

namespace zarn::platform {

// An IPv4 address, in network byte order.
struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};
};

enum class IoStatus : std::uint8_t {
    Bytes,       // `bytes` were transferred (always more than 0)
    WouldBlock,  // a non-blocking socket cannot do it now; try again later
    Closed,      // the peer ended the connection
    Error,
};

struct IoResult {
    IoStatus status = IoStatus::Error;
    std::size_t bytes = 0;
};

enum class WaitStatus : std::uint8_t { Ready, TimedOut, Failed };

// An IPv4 stream socket for TCP, or an invalid handle.
SocketHandle CreateTcpSocket();
// The IPv4 address of the first result for `host` (a name or a dotted address).
bool ResolveIpv4(const std::string& host, Ipv4Address& address);
// A blocking connect.
bool Connect(const SocketHandle& socket, const Ipv4Address& address, std::uint16_t port);

// Options of a connected socket; failures are of no consequence to callers.
void SetKeepAlive(const SocketHandle& socket, std::uint32_t idleMs, std::uint32_t intervalMs);
void SetIoTimeouts(const SocketHandle& socket, std::uint32_t timeoutMs);
void SetNoDelay(const SocketHandle& socket);
void SetBufferSizes(const SocketHandle& socket, int bytes);
bool SetNonBlocking(const SocketHandle& socket);

// One send or receive call. Sending never raises a signal on a closed connection.
IoResult SendSome(const SocketHandle& socket, const void* bytes, std::size_t count);
IoResult ReceiveSome(const SocketHandle& socket, void* bytes, std::size_t capacity);
// Bytes sent on `socket` that the peer has not yet acknowledged, plus those not
// yet sent: a queue that shrinks while the peer reads. Nothing when the OS cannot tell.
std::optional<std::size_t> QueuedSendBytes(NativeSocket socket);
// Waits until the socket can take more bytes (kInfinite: no limit).
WaitStatus WaitWritable(const SocketHandle& socket, std::uint32_t timeoutMs);

// Ends the connection abortively in both directions: lingering off (so that the
// final close resets it), then a shutdown. Safe while other threads still wait on
// or call into the socket, unlike a close, whose descriptor number could be reused.
void ShutdownAbortive(const SocketHandle& socket);

// A TCP listener on 127.0.0.1 with a port chosen by the system, stored in `port`.
SocketHandle ListenLoopback(std::uint16_t& port);
// A blocking accept.
SocketHandle Accept(const SocketHandle& listener);
// Two connected local stream sockets.
bool CreateStreamPair(SocketHandle& first, SocketHandle& second);

}  // namespace zarn::platform
