/*
 * Maps a whole regular file read-only and hands it out through a shared_ptr, whose last release
 * unmaps it.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform {

std::shared_ptr<const MappedFile> MappedFile::Open(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which S_ISREG then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* data = MAP_FAILED;
    // mmap refuses a length of zero, so an empty file gives nullptr, just like one that cannot be
    // opened.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);  // the mapping keeps the file
    if (data == MAP_FAILED) return nullptr;
    return std::shared_ptr<const MappedFile>(
        new MappedFile(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(st.st_size)));
}

MappedFile::~MappedFile() { ::munmap(const_cast<std::uint8_t*>(m_data), m_size); }

}  // namespace zarn::platform
