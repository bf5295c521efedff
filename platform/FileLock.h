// An exclusive advisory lock on a file, held while the object lives: one
// process at a time may own what the file guards (a server's cache folder).
#pragma once

#include <string>

namespace zarn::platform {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates `path` if needed and locks it without waiting. False when another
    // process holds the lock or the file cannot be opened.
    bool TryLock(const std::string& path);

private:
    int m_fd = -1;
};

}  // namespace zarn::platform
