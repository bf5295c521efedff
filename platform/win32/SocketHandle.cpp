#include "platform/SocketHandle.h"

#include "platform/win32/Winsock.h"

namespace zarn::platform {

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        Close();
        m_native = other.Release();
    }
    return *this;
}

NativeSocket SocketHandle::Release() {
    const NativeSocket native = m_native;
    m_native = kInvalidSocket;
    return native;
}

void SocketHandle::Close() {
    if (m_native == kInvalidSocket) return;
    ::closesocket(win32::Raw(m_native));
    m_native = kInvalidSocket;
}

}  // namespace zarn::platform
