#include "platform/InputFile.h"

#include <windows.h>

#include "platform/win32/FolderChain.h"
#include "platform/win32/HandleStamp.h"
#include "platform/win32/RegularFile.h"
#include "platform/win32/WideText.h"

namespace zarn::platform {

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) {
    std::wstring wide;
    return win32::ToWide(path, wide) && !wide.empty() && OpenWide(wide);
}

bool InputFile::OpenIn(const FolderHandle& folder, const std::string& name) {
    // The walk holds every folder of the path open, none shared for deletion:
    // no folder on the way can be replaced by a link while the file is opened.
    std::wstring wide;
    return folder.m_chain && win32::ToWide(name, wide) && win32::IsPlainName(wide) &&
           OpenWide(win32::JoinPath(folder.m_chain->path, wide));
}

bool InputFile::OpenWide(const std::wstring& wide) {
    Close();
    // The link itself is opened, never its target, and then refused; others
    // may go on reading and writing the file. Files are read front to back
    // once: the sequential-scan hint lets the cache read ahead generously.
    HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!win32::IsRegularDiskFile(file)) {
        ::CloseHandle(file);
        return false;
    }
    m_handle = file;
    return true;
}

std::size_t InputFile::Read(void* buffer, std::size_t size) {
    if (m_handle == nullptr) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD got = 0;
        if (::ReadFile(static_cast<HANDLE>(m_handle), out + done, want, &got, nullptr) == 0 || got == 0) break;
        done += got;
    }
    return done;
}

bool InputFile::Stamp(FileStamp& stamp) const {
    return m_handle != nullptr && win32::StampOfHandle(static_cast<HANDLE>(m_handle), stamp);
}

void InputFile::Close() {
    if (m_handle != nullptr) {
        ::CloseHandle(static_cast<HANDLE>(m_handle));
        m_handle = nullptr;
    }
}

}  // namespace zarn::platform
