/*
 * Closes the descriptor and marks the handle invalid, so repeated calls do nothing.
 */
#include "platform/SocketHandle.h"

#include <unistd.h>

namespace zarn::platform {

void SocketHandle::Close() {
    if (m_native == kInvalidSocket) return;
    ::close(static_cast<int>(m_native));
    m_native = kInvalidSocket;
}

}  // namespace zarn::platform
