/*
 * Closes a socket once: the handle is then marked invalid, so repeated calls do nothing.
 */
#include "platform/SocketHandle.h"

#include "platform/win32/Winsock.h"

namespace zarn::platform {

void SocketHandle::Close() {
    if (m_native == kInvalidSocket) return;
    ::closesocket(win32::Raw(m_native));
    m_native = kInvalidSocket;
}

}  // namespace zarn::platform
