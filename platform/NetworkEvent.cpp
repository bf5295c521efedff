#include "platform/NetworkEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/PollWait.h"
#include "platform/Socket.h"

namespace zarn::platform {

NetworkEvent::~NetworkEvent() {
    if (m_wakeFd != -1) ::close(m_wakeFd);
}

bool NetworkEvent::Create(const SocketHandle& socket) {
    if (Valid() || !socket.Valid()) return false;
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd == -1) return false;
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
    if ((entries[1].revents & POLLNVAL) != 0) return NetworkWait::Failed;
    return NetworkWait::Readable;
}

}  // namespace zarn::platform
