#include "platform/UserIdentity.h"

#include <windows.h>

namespace zarn::platform {

// The superuser of Windows: a process whose token is elevated.
bool RunningAsRoot() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0 &&
                          elevation.TokenIsElevated != 0;
    ::CloseHandle(token);
    return elevated;
}

}  // namespace zarn::platform
