/*
 * Wraps Winsock TCP sockets over IPv4: making and connecting them, tuning their options, moving
 * bytes and waiting, plus a loopback pair of joined sockets. CreateTcpSocket and ResolveIpv4 start
 * Winsock first, through one process-wide session; the calls that take a socket rely on that
 * having happened. Sockets begin blocking; after SetNonBlocking, SendSome and ReceiveSome report
 * WouldBlock when they would have to wait, and WaitWritable tells when to send again.
 */
#include "platform/Socket.h"

#include "platform/win32/Winsock.h"  // before mstcpip.h, which needs its types

#include <mstcpip.h>

#include <cstring>

#include "platform/Event.h"

namespace zarn::platform {

namespace win32 {

// The function-local static runs WSAStartup once even when threads race to get here, and keeps its
// outcome: a failed start is not tried again.
bool EnsureWinsock() {
    struct Session {
        bool started = false;
        Session() {
            WSADATA data{};
            started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }
        ~Session() {
            if (started) ::WSACleanup();
        }
    };
    static const Session session;
    return session.started;
}

}  // namespace win32

namespace {

SOCKET Raw(const SocketHandle& socket) { return win32::Raw(socket.Native()); }

// Best effort: a refused option is ignored and the socket keeps its former value.
void SetIntOption(const SocketHandle& socket, int level, int name, int value) {
    ::setsockopt(Raw(socket), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

sockaddr_in ToSockaddr(const Ipv4Address& address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    std::memcpy(&result.sin_addr, address.octets.data(), address.octets.size());
    return result;
}

// WSAEINTR cannot happen without the old blocking hooks; treat it as "again".
bool IsWouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

// send and recv take an int, so a request is cut to 1 GiB: 3 GiB asked for moves at most 1 GiB,
// and the returned count tells the caller where to go on.
int Clamp(std::size_t count) { return count > 0x40000000u ? 0x40000000 : static_cast<int>(count); }

}  // namespace

SocketHandle CreateTcpSocket() {
    if (!win32::EnsureWinsock()) return SocketHandle();
    // Not inheritable: a started game must not hold our connection open.
    const SOCKET raw = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET) return SocketHandle();
    return SocketHandle(static_cast<NativeSocket>(raw));
}

// Takes the first address the resolver gives; `address` is written only on success.
bool ResolveIpv4(const std::string& host, Ipv4Address& address) {
    if (!win32::EnsureWinsock()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return false;
    const bool found = results != nullptr && results->ai_family == AF_INET;
    if (found) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
        std::memcpy(address.octets.data(), &ipv4->sin_addr, address.octets.size());
    }
    ::freeaddrinfo(results);
    return found;
}

// A non-blocking socket gives false here while its connection is still being made, so connect
// first and call SetNonBlocking afterwards.
bool Connect(const SocketHandle& socket, const Ipv4Address& address, std::uint16_t port) {
    const sockaddr_in target = ToSockaddr(address, port);
    return ::connect(Raw(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

void SetKeepAlive(const SocketHandle& socket, std::uint32_t idleMs, std::uint32_t intervalMs) {
    SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    // Windows takes the times in milliseconds, both at once.
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = idleMs;
    values.keepaliveinterval = intervalMs;
    DWORD returned = 0;
    ::WSAIoctl(Raw(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

void SetIoTimeouts(const SocketHandle& socket, std::uint32_t timeoutMs) {
    // Windows takes these timeouts as a DWORD of milliseconds, not a timeval; 0 means no limit. A
    // blocking call that runs out of time fails with WSAETIMEDOUT, which SendSome and ReceiveSome
    // report as Error, not WouldBlock.
    const DWORD limit = timeoutMs;
    ::setsockopt(Raw(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    ::setsockopt(Raw(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}

void SetNoDelay(const SocketHandle& socket) { SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

void SetBufferSizes(const SocketHandle& socket, int bytes) {
    SetIntOption(socket, SOL_SOCKET, SO_SNDBUF, bytes);
    SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool SetNonBlocking(const SocketHandle& socket) {
    u_long on = 1;
    return ::ioctlsocket(Raw(socket), FIONBIO, &on) == 0;
}

IoResult SendSome(const SocketHandle& socket, const void* bytes, std::size_t count) {
    const int sent = ::send(Raw(socket), static_cast<const char*>(bytes), Clamp(count), 0);
    if (sent > 0) return {IoStatus::Bytes, static_cast<std::size_t>(sent)};
    if (sent == 0) return {IoStatus::Closed, 0};
    return {IsWouldBlock(::WSAGetLastError()) ? IoStatus::WouldBlock : IoStatus::Error, 0};
}

IoResult ReceiveSome(const SocketHandle& socket, void* bytes, std::size_t capacity) {
    const int received = ::recv(Raw(socket), static_cast<char*>(bytes), Clamp(capacity), 0);
    if (received > 0) return {IoStatus::Bytes, static_cast<std::size_t>(received)};
    // recv gives 0 once the peer has ended its sending side and the earlier bytes are read.
    if (received == 0) return {IoStatus::Closed, 0};
    return {IsWouldBlock(::WSAGetLastError()) ? IoStatus::WouldBlock : IoStatus::Error, 0};
}

// Windows does not tell how much of the send queue the peer has not yet acknowledged.
std::optional<std::size_t> QueuedSendBytes(NativeSocket /*socket*/) { return std::nullopt; }

WaitStatus WaitWritable(const SocketHandle& socket, std::uint32_t timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = Raw(socket);
    entry.events = POLLWRNORM;
    // WSAPoll waits forever on a negative timeout, so large values are capped rather than left to
    // wrap: 3000000000 ms becomes 2147483647, about 24.8 days.
    const INT timeout =
        timeoutMs == kInfinite ? -1 : static_cast<INT>(timeoutMs > 0x7fffffffu ? 0x7fffffffu : timeoutMs);
    const int result = ::WSAPoll(&entry, 1, timeout);
    if (result < 0 || (entry.revents & POLLNVAL) != 0) return WaitStatus::Failed;
    // An error or hang-up counts as ready: the next send reports it.
    return result == 0 ? WaitStatus::TimedOut : WaitStatus::Ready;
}

// Lingering for zero seconds makes the later closesocket drop unsent data and reset the connection
// instead of closing it gently. The handle stays open here, and its owner still has to close it.
void ShutdownAbortive(const SocketHandle& socket) {
    if (!socket.Valid()) return;
    linger abortive{};
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    ::setsockopt(Raw(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    ::shutdown(Raw(socket), SD_BOTH);
}

SocketHandle ListenLoopback(std::uint16_t& port) {
    SocketHandle listener = CreateTcpSocket();
    if (!listener.Valid()) return listener;
    // Nobody else may bind the same port while we listen on it.
    SetIntOption(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
    // Port 0 lets the system pick a free port; getsockname below reads which one, and `port` is
    // set only on success.
    const sockaddr_in local = ToSockaddr({{127, 0, 0, 1}}, 0);
    sockaddr_in bound{};
    int boundSize = sizeof bound;
    if (::bind(Raw(listener), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(Raw(listener), SOMAXCONN) != 0 ||
        ::getsockname(Raw(listener), reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) {
        return SocketHandle();
    }
    port = ntohs(bound.sin_port);
    return listener;
}

// Waits for a connection if the listener is blocking. The accepted socket is made non-inheritable,
// like those of CreateTcpSocket.
SocketHandle Accept(const SocketHandle& listener) {
    const SOCKET accepted = ::accept(Raw(listener), nullptr, nullptr);
    if (accepted == INVALID_SOCKET) return SocketHandle();
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return SocketHandle(static_cast<NativeSocket>(accepted));
}

// Windows has no socketpair: a loopback listener joins the two ends.
bool CreateStreamPair(SocketHandle& first, SocketHandle& second) {
    std::uint16_t port = 0;
    SocketHandle listener = ListenLoopback(port);
    if (!listener.Valid()) return false;
    // Connecting before accepting works on one thread because the listener's backlog completes the
    // connection without Accept.
    SocketHandle connecting = CreateTcpSocket();
    if (!connecting.Valid() || !Connect(connecting, {{127, 0, 0, 1}}, port)) return false;
    SocketHandle accepted = Accept(listener);
    if (!accepted.Valid()) return false;
    // Make sure the accepted end is the one we connected (nobody else can
    // reach the listener's port in between, but check all the same).
    sockaddr_in mine{};
    sockaddr_in peer{};
    int mineSize = sizeof mine;
    int peerSize = sizeof peer;
    if (::getsockname(Raw(connecting), reinterpret_cast<sockaddr*>(&mine), &mineSize) != 0 ||
        ::getpeername(Raw(accepted), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        mine.sin_port != peer.sin_port) {
        return false;
    }
    // Set only now, so a failure above leaves both of the caller's handles untouched.
    first = std::move(connecting);
    second = std::move(accepted);
    return true;
}

}  // namespace zarn::platform
