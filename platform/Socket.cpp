/*
 * Wraps the Linux socket calls, turning their return values and errno into small enums and owning
 * handles. SendSome and ReceiveSome make one system call each; after WouldBlock from a send, a
 * caller can wait in WaitWritable and send again. A failed call's -1 is also the value of an
 * invalid handle, so new descriptors go into a SocketHandle unchecked and the caller tests Valid.
 * Because handles own their descriptors, an early return closes what was opened.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PollWait.h"

namespace zarn::platform {
namespace {

int Fd(const SocketHandle& socket) { return static_cast<int>(socket.Native()); }

void SetIntOption(const SocketHandle& socket, int level, int name, int value) {
    ::setsockopt(Fd(socket), level, name, &value, sizeof value);
}

sockaddr_in ToSockaddr(const Ipv4Address& address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    std::memcpy(&result.sin_addr, address.octets.data(), address.octets.size());
    return result;
}

// EINTR belongs here because nothing was transferred and the call can simply be repeated. A
// blocking socket that runs into its SetIoTimeouts limit also gives EAGAIN, so it shows up as
// WouldBlock, not as Error.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

SocketHandle CreateTcpSocket() { return SocketHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)); }

bool ResolveIpv4(const std::string& host, Ipv4Address& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return false;
    const bool found = results != nullptr && results->ai_family == AF_INET;
    // The address is copied out before the result list is freed; without a result, address keeps
    // its old value.
    if (found) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
        std::memcpy(address.octets.data(), &ipv4->sin_addr, address.octets.size());
    }
    ::freeaddrinfo(results);
    return found;
}

bool Connect(const SocketHandle& socket, const Ipv4Address& address, std::uint16_t port) {
    const sockaddr_in target = ToSockaddr(address, port);
    for (;;) {
        if (::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void SetKeepAlive(const SocketHandle& socket, std::uint32_t idleMs, std::uint32_t intervalMs) {
    SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
    // Linux counts these in whole seconds.
    SetIntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(idleMs / 1000));
    SetIntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(intervalMs / 1000));
}

void SetIoTimeouts(const SocketHandle& socket, std::uint32_t timeoutMs) {
    // For example, 2500 ms becomes 2 s and 500000 microseconds. On Linux a limit of 0 means no
    // limit.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void SetNoDelay(const SocketHandle& socket) { SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

void SetBufferSizes(const SocketHandle& socket, int bytes) {
    SetIntOption(socket, SOL_SOCKET, SO_SNDBUF, bytes);
    SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool SetNonBlocking(const SocketHandle& socket) {
    // The flags are read first so that setting O_NONBLOCK keeps the others.
    const int flags = ::fcntl(Fd(socket), F_GETFL);
    return flags != -1 && ::fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) != -1;
}

IoResult SendSome(const SocketHandle& socket, const void* bytes, std::size_t count) {
    const ssize_t sent = ::send(Fd(socket), bytes, count, MSG_NOSIGNAL);
    if (sent > 0) return {IoStatus::Bytes, static_cast<std::size_t>(sent)};
    if (sent == 0) return {IoStatus::Closed, 0};
    return {IsWouldBlock(errno) ? IoStatus::WouldBlock : IoStatus::Error, 0};
}

IoResult ReceiveSome(const SocketHandle& socket, void* bytes, std::size_t capacity) {
    const ssize_t received = ::recv(Fd(socket), bytes, capacity, 0);
    if (received > 0) return {IoStatus::Bytes, static_cast<std::size_t>(received)};
    // The peer's orderly close reads as 0 bytes. On a stream so does a capacity of 0, so callers
    // must offer room for at least one byte.
    if (received == 0) return {IoStatus::Closed, 0};
    return {IsWouldBlock(errno) ? IoStatus::WouldBlock : IoStatus::Error, 0};
}

std::optional<std::size_t> QueuedSendBytes(NativeSocket socket) {
    int queued = 0;
    if (::ioctl(static_cast<int>(socket), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<std::size_t>(queued);
}

WaitStatus WaitWritable(const SocketHandle& socket, std::uint32_t timeoutMs) {
    pollfd entry{Fd(socket), POLLOUT, 0};
    const int result = PollFor(&entry, 1, timeoutMs);
    // A descriptor that is not open makes poll return a positive count, so it has to be told apart
    // from readiness here.
    if (result < 0 || (entry.revents & POLLNVAL) != 0) return WaitStatus::Failed;
    // An error or hang-up counts as ready: the next send reports it.
    return result == 0 ? WaitStatus::TimedOut : WaitStatus::Ready;
}

void ShutdownAbortive(const SocketHandle& socket) {
    if (!socket.Valid()) return;
    // On, with 0 seconds: the close that follows discards unsent data and resets the connection.
    // The descriptor itself stays open until its handle closes it.
    const linger abortive{1, 0};
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::shutdown(Fd(socket), SHUT_RDWR);
}

SocketHandle ListenLoopback(std::uint16_t& port) {
    SocketHandle listener = CreateTcpSocket();
    if (!listener.Valid()) return listener;
    // Port 0 lets the kernel choose. getsockname reads the choice back, and port is written only
    // when all three calls succeed.
    const sockaddr_in local = ToSockaddr({{127, 0, 0, 1}}, 0);
    sockaddr_in bound{};
    socklen_t boundSize = sizeof bound;
    if (::bind(Fd(listener), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(Fd(listener), SOMAXCONN) != 0 ||
        ::getsockname(Fd(listener), reinterpret_cast<sockaddr*>(&bound), &boundSize) != 0) {
        return SocketHandle();
    }
    port = ntohs(bound.sin_port);
    return listener;
}

SocketHandle Accept(const SocketHandle& listener) {
    for (;;) {
        const int accepted = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
        // Only an interruption is retried; another failure comes back as an invalid handle, with
        // errno still telling the cause.
        if (accepted >= 0 || errno != EINTR) return SocketHandle(accepted);
    }
}

bool CreateStreamPair(SocketHandle& first, SocketHandle& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // Assigning closes whatever the two handles held before; on failure above they are left
    // untouched.
    first = SocketHandle(fds[0]);
    second = SocketHandle(fds[1]);
    return true;
}

}  // namespace zarn::platform
