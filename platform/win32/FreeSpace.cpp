#include "platform/FreeSpace.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace zarn::platform {

std::optional<std::uint64_t> FreeBytesFor(const std::string& folder) {
    std::wstring wide;
    if (!win32::ToWide(folder, wide)) return std::nullopt;
    // The first figure counts the caller's disk quota; the total free bytes do not.
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr) == 0) return std::nullopt;
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace zarn::platform
