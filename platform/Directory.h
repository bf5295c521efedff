// Directory enumeration without following symbolic links: the one place that
// knows how the OS lists a folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileStamp.h"

namespace zarn::platform {

enum class EntryKind : std::uint8_t { File, Directory, SymbolicLink, Other };

struct DirectoryEntry {
    std::string name;  // as the OS reports it (bytes; UTF-8 on Linux)
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;       // for files
    std::int64_t modifiedNs = 0;  // modification time, ns since the epoch
    FileStamp stamp;              // for files: all that proves the content unchanged
};

// Lists one folder in the order the OS delivers, skipping "." and "..".
class DirectoryReader {
public:
    DirectoryReader();
    ~DirectoryReader();
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // False when `path` is missing, not a folder, a symbolic link, or unreadable.
    bool Open(const std::string& path);
    // False when there is no further entry.
    bool Next(DirectoryEntry& entry);
    void Close();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zarn::platform
