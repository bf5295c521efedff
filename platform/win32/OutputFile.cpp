#include "platform/OutputFile.h"

#include <windows.h>

#include "platform/win32/FolderChain.h"
#include "platform/win32/WideText.h"

namespace zarn::platform {

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Create(const FolderHandle& folder, const std::string& name) {
    Close();
    std::wstring wide;
    if (!folder.m_chain || !win32::ToWide(name, wide) || !win32::IsPlainName(wide)) return false;
    const std::wstring path = win32::JoinPath(folder.m_chain->path, wide);
    // Removing first and then creating a new file follows no link and never
    // opens what was there; if something reappears in between, CREATE_NEW
    // fails rather than follows it.
    if (::DeleteFileW(path.c_str()) == 0 && ::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    m_handle = file;
    return true;
}

bool OutputFile::Write(const void* data, std::size_t size) {
    if (m_handle == nullptr) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (::WriteFile(static_cast<HANDLE>(m_handle), bytes, want, &written, nullptr) == 0 || written == 0) {
            return false;  // a full disk or an I/O error
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// Windows marks programs by their name, not by a permission bit.
bool OutputFile::SetExecutable(bool /*executable*/) { return m_handle != nullptr; }

bool OutputFile::SyncToDisk() { return m_handle != nullptr && ::FlushFileBuffers(static_cast<HANDLE>(m_handle)) != 0; }

// A whole volume cannot be flushed without administrator rights, so nothing
// later waits for this file: it is flushed now.
bool OutputFile::BeginSyncToDisk() { return SyncToDisk(); }

bool OutputFile::IsOpen() const { return m_handle != nullptr; }

bool OutputFile::Close() {
    if (m_handle == nullptr) return true;
    const bool closed = ::CloseHandle(static_cast<HANDLE>(m_handle)) != 0;
    m_handle = nullptr;
    return closed;
}

}  // namespace zarn::platform
