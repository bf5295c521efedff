#include "platform/MappedFile.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace zarn::platform {

std::shared_ptr<const MappedFile> MappedFile::Open(const std::string& path) {
    std::wstring wide;
    if (!win32::ToWide(path, wide) || wide.empty()) return nullptr;
    // The link itself is opened, never its target, and then refused. Others may
    // go on reading, writing and renaming over it; the view is released as soon
    // as its owner lets it go, since a mapped file cannot be replaced.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    const void* view = nullptr;
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        ::GetFileSizeEx(file, &size) != 0 && size.QuadPart > 0) {
        HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            ::CloseHandle(mapping);  // the view keeps the mapping
        }
    }
    ::CloseHandle(file);  // and the mapping keeps the file
    if (view == nullptr) return nullptr;
    return std::shared_ptr<const MappedFile>(
        new MappedFile(static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(size.QuadPart)));
}

MappedFile::~MappedFile() { ::UnmapViewOfFile(m_data); }

}  // namespace zarn::platform
