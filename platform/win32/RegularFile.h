// Internal to platform/win32: whether an opened handle is a plain file on a
// disk (not a folder, a link, a device or a pipe). Files are opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so a link is the link itself, refused here.
#pragma once

#include <windows.h>

namespace zarn::platform::win32 {

inline bool IsRegularDiskFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) != 0 &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace zarn::platform::win32
