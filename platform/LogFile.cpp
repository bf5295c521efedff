/*
 * Holds one descriptor for both reading and appending. O_APPEND puts each write at the file's
 * current end, so after a cut the next record follows the cut, and positioned reads neither use
 * nor move the descriptor's own position.
 */
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PosixFiles.h"

namespace zarn::platform {

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const FolderHandle& folder, const std::string& name) {
    Close();
    if (!folder.IsOpen() || name.find('/') != std::string::npos) return false;
    m_fd = posix::OpenRegularAt(folder.m_fd, name.c_str(), O_RDWR | O_CREAT | O_APPEND);
    return m_fd >= 0;
}

bool LogFile::IsOpen() const { return m_fd >= 0; }

std::optional<std::uint64_t> LogFile::Size() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool LogFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    if (m_fd < 0) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // After 4 of 10 bytes from offset 100, the next round asks for 6 at 104.
        const ssize_t got = ::pread(m_fd, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early; the buffer may already be partly filled.
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool LogFile::Append(const void* data, std::size_t size) { return m_fd >= 0 && posix::WriteAll(m_fd, data, size); }

void LogFile::StartWriteback() {
    // Offset 0 with length 0 covers the file to its end.
    if (m_fd >= 0) ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// A size beyond the end lengthens the file with zero bytes.
bool LogFile::Truncate(std::uint64_t size) { return m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0; }

void LogFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace zarn::platform
