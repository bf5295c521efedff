/*
 * Forces written data to disk, for one stream or for a whole file system.
 */
#include "platform/FileSync.h"

#include <fcntl.h>
#include <unistd.h>

namespace zarn::platform {

// fflush goes first because fsync cannot see bytes still in the stdio buffer.
bool SyncToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

bool SyncFileSystemOf(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace zarn::platform
