#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PosixFiles.h"

namespace zarn::platform {

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const FolderHandle& folder, const std::string& name) {
    Close();
    // Removing first and then creating exclusively follows no link and never
    // opens what was there: a FIFO left at the name would block an open for
    // writing. If something reappears in between, O_EXCL fails rather than
    // follows it.
    if (::unlinkat(folder.m_fd, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    m_fd = ::openat(folder.m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    return m_fd >= 0;
}

bool OutputFile::Write(const void* data, std::size_t size) { return m_fd >= 0 && posix::WriteAll(m_fd, data, size); }

bool OutputFile::SetExecutable(bool executable) { return m_fd >= 0 && ::fchmod(m_fd, executable ? 0755 : 0644) == 0; }

bool OutputFile::SyncToDisk() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

// The writeback of the file's pages begins now; syncfs() later waits for it
// and commits the file system's journal once for every file, where an fsync
// per file commits it once each.
bool OutputFile::BeginSyncToDisk() {
    return m_fd >= 0 && ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
}

bool OutputFile::IsOpen() const { return m_fd >= 0; }

bool OutputFile::Close() {
    if (m_fd < 0) return true;
    // On Linux the descriptor is gone even when close reports EINTR; only a
    // real error (a deferred write failure) counts.
    const bool closed = ::close(m_fd) == 0 || errno == EINTR;
    m_fd = -1;
    return closed;
}

}  // namespace zarn::platform
