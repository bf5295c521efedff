// What the file system says about a file without reading it: enough to tell,
// on a later look, that its content may have changed since (the change time
// moves on every write and cannot be set back by a program). The state file
// beside Game and the digest cache both keep these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarn::platform {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // content changed, ns since 1970
    std::int64_t changedNs = 0;   // content or metadata changed (also renames, links)
    std::uint64_t inode = 0;      // the file's number on its volume (inode, NTFS file index)
    std::uint64_t device = 0;     // the volume's (device number, volume serial)

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at `path` (a symbolic link is not followed),
// or nothing.
std::optional<FileStamp> StampOf(const std::string& path);

}  // namespace zarn::platform
