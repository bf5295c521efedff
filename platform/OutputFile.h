// A file created afresh inside an open folder and written front to back,
// never through a symbolic link: the temporary file of a safe write.
#pragma once

#include <cstddef>
#include <string>

#include "platform/FolderHandle.h"

namespace zarn::platform {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates `name` inside `folder` as a new, empty file. Whatever is already
    // at that name and is not a folder (a file or link left by an earlier run,
    // a socket) is removed first, so nothing there is ever opened or followed.
    bool Create(const FolderHandle& folder, const std::string& name);
    // Writes all `size` bytes, retrying short writes.
    bool Write(const void* data, std::size_t size);
    // Permission bits 0755 when `executable`, else 0644, whatever the umask.
    bool SetExecutable(bool executable);
    // Puts the data on disk.
    bool SyncToDisk();
    // Starts putting the data on disk and returns without waiting for it: a
    // later SyncFileSystemOf (platform/FileSync.h) of its file system waits.
    // Where that flush cannot wait for files (Windows), this is SyncToDisk.
    bool BeginSyncToDisk();
    // False when the system reports a late write error on closing.
    bool Close();

    bool IsOpen() const;

private:
#ifdef _WIN32
    void* m_handle = nullptr;  // the file's HANDLE
#else
    int m_fd = -1;
#endif
};

}  // namespace zarn::platform
