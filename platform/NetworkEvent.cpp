/*
 * Pairs a borrowed socket with an eventfd, so that one poll ends either on traffic or on another
 * thread's signal. Create has to succeed first: until then waits and connects return Failed and
 * Signal does nothing. Wait and Connect both test the wake descriptor before the socket, so a
 * signal wins over data that arrives at the same moment. The destructor closes the eventfd alone
 * and leaves the socket to its owner.
 */
#include "platform/NetworkEvent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PollWait.h"
#include "platform/Socket.h"

namespace zarn::platform {

NetworkEvent::~NetworkEvent() {
    if (m_wakeFd != -1) ::close(m_wakeFd);
}

bool NetworkEvent::Valid() const { return m_wakeFd != -1; }

bool NetworkEvent::Create(const SocketHandle& socket) {
    if (Valid() || !socket.Valid()) return false;
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd == -1) return false;
    // The last step that can fail: the members are set after it, so a failed Create leaves Valid
    // false.
    if (!SetNonBlocking(socket)) {
        ::close(wakeFd);
        return false;
    }
    m_socket = socket.Native();
    m_wakeFd = wakeFd;
    return true;
}

void NetworkEvent::Signal() {
    if (!Valid()) return;
    // The counter is never read back, so the event stays readable for every later poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

NetworkWait NetworkEvent::Wait(std::uint32_t timeoutMs) {
    if (!Valid()) return NetworkWait::Failed;
    pollfd entries[2] = {{m_wakeFd, POLLIN, 0}, {static_cast<int>(m_socket), POLLIN, 0}};
    const int result = PollFor(entries, 2, timeoutMs);
    if (result < 0) return NetworkWait::Failed;
    if (result == 0) return NetworkWait::TimedOut;
    if (entries[0].revents != 0) return NetworkWait::Signalled;
    // poll reports a descriptor that is not open here, not as a failure of its own.
    if ((entries[1].revents & POLLNVAL) != 0) return NetworkWait::Failed;
    return NetworkWait::Readable;
}

ConnectStatus NetworkEvent::Connect(const Ipv4Address& address, std::uint16_t port, std::uint32_t timeoutMs) {
    if (!Valid()) return ConnectStatus::Failed;
    const int fd = static_cast<int>(m_socket);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr, address.octets.data(), address.octets.size());
    pollfd wake{m_wakeFd, POLLIN, 0};
    // With a time-out of 0 this only looks: a signal given earlier cancels before the connect
    // starts.
    const int signalled = PollFor(&wake, 1, 0);
    if (signalled != 0) return signalled > 0 ? ConnectStatus::Cancelled : ConnectStatus::Failed;
    // The socket is non-blocking: the connect starts here and ends while we poll.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return ConnectStatus::Connected;
    // An interrupted connect carries on in the background like one in progress, so both are waited
    // for below.
    if (errno != EINPROGRESS && errno != EINTR) return ConnectStatus::Failed;

    pollfd entries[2] = {{m_wakeFd, POLLIN, 0}, {fd, POLLOUT, 0}};
    const int result = PollFor(entries, 2, timeoutMs);
    if (result < 0) return ConnectStatus::Failed;
    if (entries[0].revents != 0) return ConnectStatus::Cancelled;
    if (result == 0) return ConnectStatus::TimedOut;
    // POLLOUT tells only that the attempt ended; SO_ERROR tells how, with 0 for a connection.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return ConnectStatus::Failed;
    return ConnectStatus::Connected;
}

}  // namespace zarn::platform
