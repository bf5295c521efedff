#include "platform/FileStamp.h"

#include <windows.h>

#include "platform/win32/HandleStamp.h"
#include "platform/win32/WideText.h"

namespace zarn::platform {
namespace {

// FILETIME counts 100 ns steps since 1601-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

std::int64_t NsSinceUnixEpoch(std::int64_t fileTime) { return (fileTime - kUnixEpochAsFileTime) * 100; }

}  // namespace

namespace win32 {

bool StampOfHandle(HANDLE file, FileStamp& stamp, DWORD* attributes) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandle(file, &info) == 0 ||
        ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) {
        return false;
    }
    FileStamp made;
    made.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    made.modifiedNs = NsSinceUnixEpoch(basic.LastWriteTime.QuadPart);
    // The change time moves with every write, attribute change and rename, and
    // no program can set it back through the documented calls.
    made.changedNs = NsSinceUnixEpoch(basic.ChangeTime.QuadPart);
    made.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    made.device = info.dwVolumeSerialNumber;
    stamp = made;
    if (attributes) *attributes = info.dwFileAttributes;
    return true;
}

}  // namespace win32

std::optional<FileStamp> StampOf(const std::string& path) {
    std::wstring wide;
    if (!win32::ToWide(path, wide) || wide.empty()) return std::nullopt;
    // Only the attributes are read; a link is opened itself (and then refused),
    // never followed, and others may go on using the file.
    HANDLE file =
        ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    FileStamp stamp;
    DWORD attributes = 0;
    const bool known = win32::StampOfHandle(file, stamp, &attributes);
    ::CloseHandle(file);
    if (!known || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return std::nullopt;
    return stamp;
}

}  // namespace zarn::platform
