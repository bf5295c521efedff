#include "platform/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/StatStamp.h"

namespace zarn::platform {

struct DirectoryReader::State {
    DIR* dir = nullptr;
};

namespace {

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
    return EntryKind::Other;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

DirectoryReader::DirectoryReader() : m_state(std::make_unique<State>()) {}

DirectoryReader::~DirectoryReader() { Close(); }

bool DirectoryReader::Open(const std::string& path) {
    Close();
    // O_NOFOLLOW refuses a link as the last component; O_DIRECTORY refuses
    // everything that is not a folder, so a FIFO can never block us here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    m_state->dir = ::fdopendir(fd);
    if (m_state->dir == nullptr) {
        ::close(fd);
        return false;
    }
    return true;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
    if (m_state->dir == nullptr) return false;
    for (;;) {
        const dirent* raw = ::readdir(m_state->dir);
        if (raw == nullptr) return false;
        if (IsDotOrDotDot(raw->d_name)) continue;

        entry.name = raw->d_name;
        entry.size = 0;
        entry.modifiedNs = 0;
        entry.stamp = {};
        struct stat st {};
        if (::fstatat(::dirfd(m_state->dir), raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // The entry vanished (or cannot be examined) since it was listed:
            // report it as something that is neither a file nor a folder.
            entry.kind = EntryKind::Other;
            return true;
        }
        entry.kind = KindOfMode(st.st_mode);
        if (entry.kind == EntryKind::File) entry.size = static_cast<std::uint64_t>(st.st_size);
        entry.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (entry.kind == EntryKind::File) entry.stamp = StampOf(st);
        return true;
    }
}

void DirectoryReader::Close() {
    if (m_state && m_state->dir != nullptr) {
        ::closedir(m_state->dir);
        m_state->dir = nullptr;
    }
}

}  // namespace zarn::platform
