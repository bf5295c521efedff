#include "platform/Directory.h"

#include <windows.h>

#include "platform/win32/HandleStamp.h"
#include "platform/win32/WideText.h"

namespace zarn::platform {

struct DirectoryReader::State {
    HANDLE search = INVALID_HANDLE_VALUE;
    std::wstring folder;         // as opened, for the entries' stamps
    WIN32_FIND_DATAW pending{};  // the entry that the search delivered last, not yet reported
    bool hasPending = false;
};

namespace {

// 1601-01-01 to 1970-01-01 in 100-ns intervals.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

bool IsDotOrDotDot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Symbolic links and junctions are links; other reparse points (files that a
// cloud store or deduplication keeps elsewhere) are what their attributes say.
EntryKind KindOf(const WIN32_FIND_DATAW& data) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
        return EntryKind::SymbolicLink;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
    return EntryKind::File;
}

// The listing carries neither the change time nor the file index: the file
// itself is opened for its attributes (never its content, never a link's target).
FileStamp StampOfEntry(const std::wstring& path) {
    FileStamp stamp;
    HANDLE file =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return stamp;
    if (!win32::StampOfHandle(file, stamp)) stamp = {};
    ::CloseHandle(file);
    return stamp;
}

}  // namespace

DirectoryReader::DirectoryReader() : m_state(std::make_unique<State>()) {}

DirectoryReader::~DirectoryReader() { Close(); }

bool DirectoryReader::Open(const std::string& path) {
    Close();
    std::wstring folder;
    if (!win32::ToWide(path, folder) || folder.empty()) return false;
    // The folder itself must be a folder and not a link (a link's target may
    // be anywhere).
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    State& state = *m_state;
    state.folder = folder;
    state.search = ::FindFirstFileExW(win32::JoinPath(folder, L"*").c_str(), FindExInfoBasic, &state.pending,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state.search == INVALID_HANDLE_VALUE) return false;
    state.hasPending = true;
    return true;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
    State& state = *m_state;
    if (state.search == INVALID_HANDLE_VALUE) return false;
    for (;;) {
        if (!state.hasPending && ::FindNextFileW(state.search, &state.pending) == 0) return false;
        state.hasPending = false;
        const WIN32_FIND_DATAW& data = state.pending;
        if (IsDotOrDotDot(data.cFileName)) continue;
        // A name that is not valid UTF-16 cannot be a name of the server's
        // list: it is reported as something that is neither file nor folder.
        if (!win32::ToUtf8(data.cFileName, entry.name)) {
            entry.name.assign(1, '?');  // (GCC 12 warns wrongly about assigning a literal here)
            entry.kind = EntryKind::Other;
            entry.size = 0;
            entry.modifiedNs = 0;
            entry.stamp = {};
            return true;
        }
        entry.kind = KindOf(data);
        entry.size = entry.kind == EntryKind::File
                         ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow
                         : 0;
        const std::int64_t written =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                      data.ftLastWriteTime.dwLowDateTime);
        entry.modifiedNs = (written - kUnixEpochAsFileTime) * 100;
        entry.stamp =
            entry.kind == EntryKind::File ? StampOfEntry(win32::JoinPath(state.folder, data.cFileName)) : FileStamp{};
        return true;
    }
}

void DirectoryReader::Close() {
    if (m_state && m_state->search != INVALID_HANDLE_VALUE) {
        ::FindClose(m_state->search);
        m_state->search = INVALID_HANDLE_VALUE;
        m_state->hasPending = false;
    }
}

}  // namespace zarn::platform
