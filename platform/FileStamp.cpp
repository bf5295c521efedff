/*
 * Turns stat results into stamps that can be compared field by field.
 */
#include "platform/FileStamp.h"

#include <sys/stat.h>

#include "platform/StatStamp.h"

namespace zarn::platform {

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    // Widening the seconds first makes the product 64-bit: 2 s and 5 ns give 2'000'000'005.
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    return stamp;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat st {};
    // lstat describes a link itself, so S_ISREG turns links away along with folders and devices.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return StampOf(st);
}

}  // namespace zarn::platform
