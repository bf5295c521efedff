/*
 * Reads a regular file front to back through a descriptor that the object owns. Both ways of
 * opening end in one helper, which first closes the file held before, so an object can serve
 * several files in turn. While nothing is open m_fd is -1: reads then give 0 bytes and a stamp is
 * refused.
 */
#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FolderHandle.h"
#include "platform/PosixFiles.h"
#include "platform/StatStamp.h"

namespace zarn::platform {

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) { return OpenAt(AT_FDCWD, path.c_str()); }

// A slash would lead through further folders, so such a name is refused.
bool InputFile::OpenIn(const FolderHandle& folder, const std::string& name) {
    return folder.IsOpen() && name.find('/') == std::string::npos && OpenAt(folder.m_fd, name.c_str());
}

bool InputFile::OpenAt(int folder, const char* path) {
    Close();
    const int fd = posix::OpenRegularAt(folder, path, O_RDONLY);
    if (fd < 0) return false;
    // Files are read front to back once; let the kernel read ahead generously.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_fd = fd;
    return true;
}

std::size_t InputFile::Read(void* buffer, std::size_t size) {
    if (m_fd < 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(m_fd, out + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // Bytes read before an error still count, so the caller cannot tell an error from the
            // end.
            break;  // end of file or a read error
        }
    }
    return done;
}

bool InputFile::Stamp(FileStamp& stamp) const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return false;
    stamp = StampOf(st);
    return true;
}

void InputFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace zarn::platform
