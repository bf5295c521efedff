#include "platform/FileStamp.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace zarn::platform {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

std::int64_t NsSinceUnixEpoch(std::int64_t fileTime) { return (fileTime - kUnixEpochAsFileTime) * 100; }

std::int64_t FromFileTime(const FILETIME& time) {
    return NsSinceUnixEpoch(static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                                      time.dwLowDateTime));
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
    std::wstring wide;
    if (!win32::ToWide(path, wide) || wide.empty()) return std::nullopt;
    // Only the attributes are read; a link is opened itself (and then refused),
    // never followed, and others may go on using the file.
    HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0 &&
                       ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
    ::CloseHandle(file);
    if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    stamp.modifiedNs = FromFileTime(info.ftLastWriteTime);
    // The change time moves with every write and attribute change, and no
    // program can set it back through the documented calls.
    stamp.changedNs = NsSinceUnixEpoch(basic.ChangeTime.QuadPart);
    stamp.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    stamp.device = info.dwVolumeSerialNumber;
    return stamp;
}

}  // namespace zarn::platform
