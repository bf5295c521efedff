// A file inside an open folder that grows at its end and is read anywhere,
// never through a symbolic link: a log of records that a crash may cut short.
// Nothing here flushes: whoever reads the log back checks what it finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/FolderHandle.h"

namespace zarn::platform {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens `name` inside `folder`, creating it empty when it is missing;
    // false when it is a link or anything but a regular file.
    bool Open(const FolderHandle& folder, const std::string& name);
    bool IsOpen() const;
    // The file's size as it is now.
    std::optional<std::uint64_t> Size() const;
    // Exactly `size` bytes from `offset`; false when fewer are there.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    // Writes all `size` bytes at the end.
    bool Append(const void* data, std::size_t size);
    // Asks the system to begin writing what was appended to disk, without
    // waiting and without promising it is there: a later flush of the file
    // system then has less to wait for. Does nothing where that cannot be asked.
    void StartWriteback();
    // Cuts the file to `size` bytes (a record a crash left half written).
    bool Truncate(std::uint64_t size);
    void Close();

private:
#ifdef _WIN32
    void* m_handle = nullptr;  // the file's HANDLE
#else
    int m_fd = -1;
#endif
};

}  // namespace zarn::platform
