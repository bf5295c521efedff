#include "platform/Directory.h"

#include <windows.h>

#include <memory>

#include "platform/win32/WideText.h"

namespace zarn::platform {

// The folder is read in batches of entries that already carry everything a
// stamp needs (size, last write and change times, file id), so no file is
// opened on its own: a start with nothing changed costs one call per batch,
// not one open per file.
struct DirectoryReader::State {
    static constexpr DWORD kBatchBytes = 64 * 1024;

    HANDLE folder = INVALID_HANDLE_VALUE;
    std::uint64_t volume = 0;  // the folder's volume serial number: every entry's device
    // 8-byte aligned, as the entries' 64-bit fields need.
    std::unique_ptr<std::uint64_t[]> batch = std::make_unique<std::uint64_t[]>(kBatchBytes / 8);
    const FILE_ID_BOTH_DIR_INFO* next = nullptr;  // the next entry of the batch, if any
};

namespace {

// 1601-01-01 to 1970-01-01 in 100-ns intervals.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;

std::int64_t NsSinceUnixEpoch(const LARGE_INTEGER& fileTime) {
    return (fileTime.QuadPart - kUnixEpochAsFileTime) * 100;
}

bool IsDotOrDotDot(std::wstring_view name) { return name == L"." || name == L".."; }

// Symbolic links and junctions are links; other reparse points (files that a
// cloud store or deduplication keeps elsewhere) are what their attributes say.
// For a reparse point the listing gives the reparse tag in place of the size
// of the extended attributes.
EntryKind KindOf(const FILE_ID_BOTH_DIR_INFO& info) {
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (info.EaSize == IO_REPARSE_TAG_SYMLINK || info.EaSize == IO_REPARSE_TAG_MOUNT_POINT)) {
        return EntryKind::SymbolicLink;
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
    if ((info.FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
    return EntryKind::File;
}

// The same stamp that an open handle of the file gives (win32/FileStamp.cpp).
FileStamp StampOfEntry(const FILE_ID_BOTH_DIR_INFO& info, std::uint64_t volume) {
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    stamp.modifiedNs = NsSinceUnixEpoch(info.LastWriteTime);
    stamp.changedNs = NsSinceUnixEpoch(info.ChangeTime);
    stamp.inode = static_cast<std::uint64_t>(info.FileId.QuadPart);
    stamp.device = volume;
    return stamp;
}

void Describe(const FILE_ID_BOTH_DIR_INFO& info, std::wstring_view name, std::uint64_t volume,
              DirectoryEntry& entry) {
    // A name that is not valid UTF-16 cannot be a name of the server's list:
    // it is reported as something that is neither file nor folder.
    if (!win32::ToUtf8(name, entry.name)) {
        entry.name.assign(1, '?');
        entry.kind = EntryKind::Other;
        entry.size = 0;
        entry.modifiedNs = 0;
        entry.stamp = {};
        return;
    }
    entry.kind = KindOf(info);
    const bool file = entry.kind == EntryKind::File;
    entry.size = file ? static_cast<std::uint64_t>(info.EndOfFile.QuadPart) : 0;
    entry.modifiedNs = NsSinceUnixEpoch(info.LastWriteTime);
    entry.stamp = file ? StampOfEntry(info, volume) : FileStamp{};
}

}  // namespace

DirectoryReader::DirectoryReader() : m_state(std::make_unique<State>()) {}

DirectoryReader::~DirectoryReader() { Close(); }

bool DirectoryReader::Open(const std::string& path) {
    Close();
    std::wstring folder;
    if (!win32::ToWide(path, folder) || folder.empty()) return false;
    // The folder is opened itself, never a link's target; what was opened must
    // be a folder and not a link (a link's target may be anywhere).
    State& state = *m_state;
    state.folder = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (state.folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(state.folder, &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        Close();
        return false;
    }
    state.volume = info.dwVolumeSerialNumber;
    state.next = nullptr;
    return true;
}

bool DirectoryReader::Next(DirectoryEntry& entry) {
    State& state = *m_state;
    if (state.folder == INVALID_HANDLE_VALUE) return false;
    for (;;) {
        if (state.next == nullptr) {
            // Each call continues where the last batch ended; the first starts at the top.
            if (::GetFileInformationByHandleEx(state.folder, FileIdBothDirectoryInfo, state.batch.get(),
                                               State::kBatchBytes) == 0) {
                return false;  // ERROR_NO_MORE_FILES, or the folder cannot be read further
            }
            state.next = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(state.batch.get());
        }
        const FILE_ID_BOTH_DIR_INFO& info = *state.next;
        state.next = info.NextEntryOffset == 0 ? nullptr
                                               : reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
                                                     reinterpret_cast<const std::uint8_t*>(&info) +
                                                     info.NextEntryOffset);
        const std::wstring_view name(info.FileName, info.FileNameLength / sizeof(WCHAR));
        if (IsDotOrDotDot(name)) continue;
        Describe(info, name, state.volume, entry);
        return true;
    }
}

void DirectoryReader::Close() {
    if (m_state && m_state->folder != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_state->folder);
        m_state->folder = INVALID_HANDLE_VALUE;
        m_state->next = nullptr;
    }
}

}  // namespace zarn::platform
