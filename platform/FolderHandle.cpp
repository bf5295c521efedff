/*
 * Walks folders by descriptor: OpenRoot takes a path, and each child is then opened relative to
 * its parent's descriptor, so renaming a parent meanwhile does not redirect the walk. A handle
 * owns at most one descriptor, with -1 meaning closed, and a move hands it over. Opening drops the
 * folder held before, so a failed open leaves the handle closed.
 */
#include "platform/FolderHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zarn::platform {
namespace {

// O_DIRECTORY refuses files, FIFOs and the like; O_NOFOLLOW refuses a link.
constexpr int kChildFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Without this check a self-move would close the very descriptor it should keep.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool FolderHandle::OpenRoot(const std::string& path) {
    Close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd >= 0;
}

bool FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name) {
    bool created = false;
    return OpenChild(parent, name, created);
}

bool FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name, bool& created) {
    // `parent` must be another handle, since this Close runs before its descriptor is used.
    Close();
    created = false;
    int fd = ::openat(parent.m_fd, name.c_str(), kChildFlags);
    // Only a missing name leads to creation; a link or a file gives another error and falls
    // through to the failure return.
    if (fd < 0 && errno == ENOENT) {
        // Someone else may create it in between; then it is opened (and
        // checked) like any folder that was already there.
        if (::mkdirat(parent.m_fd, name.c_str(), 0755) == 0) {
            // Stays true even if the open below fails, because the folder now exists.
            created = true;
        } else if (errno != EEXIST) {
            return false;
        }
        fd = ::openat(parent.m_fd, name.c_str(), kChildFlags);
    }
    m_fd = fd;
    return m_fd >= 0;
}

bool FolderHandle::OpenExistingChild(const FolderHandle& parent, const std::string& name) {
    Close();
    m_fd = ::openat(parent.m_fd, name.c_str(), kChildFlags);
    return m_fd >= 0;
}

bool FolderHandle::Rename(const std::string& from, const std::string& to) const {
    return ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0;
}

bool FolderHandle::RemoveEntry(const std::string& name) const { return ::unlinkat(m_fd, name.c_str(), 0) == 0; }

bool FolderHandle::RemoveEmptyFolder(const std::string& name) const {
    return ::unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool FolderHandle::IsOpen() const { return m_fd >= 0; }

void FolderHandle::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

}  // namespace zarn::platform
