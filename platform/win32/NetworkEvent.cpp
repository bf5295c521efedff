#include "platform/NetworkEvent.h"

#include <cstring>

#include "platform/Event.h"
#include "platform/win32/Winsock.h"

namespace zarn::platform {

namespace {

DWORD WaitTime(std::uint32_t timeoutMs) { return timeoutMs == kInfinite ? INFINITE : static_cast<DWORD>(timeoutMs); }

}  // namespace

NetworkEvent::~NetworkEvent() {
    // The socket outlives the event: stop Winsock from signalling it.
    if (m_socketEvent != nullptr) {
        ::WSAEventSelect(win32::Raw(m_socket), nullptr, 0);
        ::WSACloseEvent(static_cast<WSAEVENT>(m_socketEvent));
    }
    if (m_wakeEvent != nullptr) ::CloseHandle(static_cast<HANDLE>(m_wakeEvent));
}

bool NetworkEvent::Valid() const { return m_socketEvent != nullptr; }

bool NetworkEvent::Create(const SocketHandle& socket) {
    if (Valid() || !socket.Valid()) return false;
    WSAEVENT socketEvent = ::WSACreateEvent();
    if (socketEvent == WSA_INVALID_EVENT) return false;
    HANDLE wakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: stays signalled
    // Notifications of data, of the peer's close and of a finished connect;
    // this also makes the socket non-blocking.
    if (wakeEvent == nullptr ||
        ::WSAEventSelect(win32::Raw(socket.Native()), socketEvent, FD_READ | FD_CLOSE | FD_CONNECT) != 0) {
        if (wakeEvent != nullptr) ::CloseHandle(wakeEvent);
        ::WSACloseEvent(socketEvent);
        return false;
    }
    m_socket = socket.Native();
    m_socketEvent = socketEvent;
    m_wakeEvent = wakeEvent;
    return true;
}

void NetworkEvent::Signal() {
    if (!Valid()) return;
    ::SetEvent(static_cast<HANDLE>(m_wakeEvent));
}

NetworkWait NetworkEvent::Wait(std::uint32_t timeoutMs) {
    if (!Valid()) return NetworkWait::Failed;
    HANDLE wake = static_cast<HANDLE>(m_wakeEvent);
    if (::WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return NetworkWait::Signalled;
    // Winsock signals a read once per receive call, and a close only once:
    // data already waiting, or a close seen earlier, make the socket readable now.
    u_long pending = 0;
    if (m_peerClosed || (::ioctlsocket(win32::Raw(m_socket), FIONREAD, &pending) == 0 && pending > 0)) {
        return NetworkWait::Readable;
    }
    HANDLE handles[2] = {wake, static_cast<HANDLE>(m_socketEvent)};
    const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, WaitTime(timeoutMs));
    if (result == WAIT_TIMEOUT) return NetworkWait::TimedOut;
    if (result == WAIT_OBJECT_0) return NetworkWait::Signalled;
    if (result != WAIT_OBJECT_0 + 1) return NetworkWait::Failed;
    WSANETWORKEVENTS events{};
    // Also resets the socket's event.
    if (::WSAEnumNetworkEvents(win32::Raw(m_socket), static_cast<WSAEVENT>(m_socketEvent), &events) != 0) {
        return NetworkWait::Failed;
    }
    if ((events.lNetworkEvents & FD_CLOSE) != 0) m_peerClosed = true;
    return NetworkWait::Readable;
}

ConnectStatus NetworkEvent::Connect(const Ipv4Address& address, std::uint16_t port, std::uint32_t timeoutMs) {
    if (!Valid()) return ConnectStatus::Failed;
    HANDLE wake = static_cast<HANDLE>(m_wakeEvent);
    if (::WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return ConnectStatus::Cancelled;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr, address.octets.data(), address.octets.size());
    const SOCKET socket = win32::Raw(m_socket);
    // The socket is non-blocking: the connect starts here and ends while we wait.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        return ConnectStatus::Connected;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return ConnectStatus::Failed;

    const std::uint64_t start = ::GetTickCount64();
    for (;;) {
        DWORD wait = INFINITE;
        if (timeoutMs != kInfinite) {
            const std::uint64_t spent = ::GetTickCount64() - start;
            if (spent >= timeoutMs) return ConnectStatus::TimedOut;
            wait = static_cast<DWORD>(timeoutMs - spent);
        }
        HANDLE handles[2] = {wake, static_cast<HANDLE>(m_socketEvent)};
        const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, wait);
        if (result == WAIT_OBJECT_0) return ConnectStatus::Cancelled;
        if (result == WAIT_TIMEOUT) return ConnectStatus::TimedOut;
        if (result != WAIT_OBJECT_0 + 1) return ConnectStatus::Failed;
        WSANETWORKEVENTS events{};
        if (::WSAEnumNetworkEvents(socket, static_cast<WSAEVENT>(m_socketEvent), &events) != 0) {
            return ConnectStatus::Failed;
        }
        // A server that answers at once may have sent data or closed already;
        // those notifications are not lost, Wait looks at the socket itself.
        if ((events.lNetworkEvents & FD_CLOSE) != 0) m_peerClosed = true;
        if ((events.lNetworkEvents & FD_CONNECT) != 0) {
            return events.iErrorCode[FD_CONNECT_BIT] == 0 ? ConnectStatus::Connected : ConnectStatus::Failed;
        }
    }
}

}  // namespace zarn::platform
