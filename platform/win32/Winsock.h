// Internal to platform/win32: Winsock 2.2, started once for the process.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace zarn::platform::win32 {

// Starts Winsock on first use; false when it cannot be started. It is shut
// down when the process ends.
bool EnsureWinsock();

inline SOCKET Raw(std::intptr_t native) { return static_cast<SOCKET>(native); }

}  // namespace zarn::platform::win32
