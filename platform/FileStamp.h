// What the file system says about a file without reading it: enough to tell,
// on a later look, that its content cannot have changed in between.
#pragma once

#include <cstdint>

namespace zarn::platform {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // content changed, ns since the epoch
    std::int64_t changedNs = 0;   // content or metadata changed (also renames, links)
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace zarn::platform
