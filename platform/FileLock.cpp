/*
 * Takes an exclusive flock without waiting, on a descriptor that the object then owns until it is
 * destroyed.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zarn::platform {

FileLock::~FileLock() {
    if (m_fd != -1) ::close(m_fd);  // closing releases the lock
}

bool FileLock::TryLock(const std::string& path) {
    // A lock already held is kept: a second call fails, even for the same path.
    if (m_fd != -1) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd == -1) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

}  // namespace zarn::platform
