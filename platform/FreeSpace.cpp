#include "platform/FreeSpace.h"

#include <sys/statvfs.h>

namespace zarn::platform {

std::optional<std::uint64_t> FreeBytesFor(const std::string& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
    // f_bavail, not f_bfree: the blocks an ordinary user may take, without
    // those kept back for root.
    return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}

}  // namespace zarn::platform
