#include "platform/LogFile.h"

#include <windows.h>

#include "platform/win32/FolderChain.h"
#include "platform/win32/RegularFile.h"
#include "platform/win32/WideText.h"

namespace zarn::platform {

namespace {

// Where a read or write at `offset` goes, and how much of `size` one call takes.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

DWORD OneCall(std::size_t size) { return size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size); }

}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const FolderHandle& folder, const std::string& name) {
    Close();
    std::wstring wide;
    if (!folder.m_chain || !win32::ToWide(name, wide) || !win32::IsPlainName(wide)) return false;
    const std::wstring path = win32::JoinPath(folder.m_chain->path, wide);
    // The link itself is opened, never its target, and then refused. It is
    // shared as a file is on Linux: others may open it too, and remove it
    // (the store of a finished update goes).
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!win32::IsRegularDiskFile(file)) {
        ::CloseHandle(file);
        return false;
    }
    m_handle = file;
    return true;
}

bool LogFile::IsOpen() const { return m_handle != nullptr; }

std::optional<std::uint64_t> LogFile::Size() const {
    LARGE_INTEGER size{};
    if (m_handle == nullptr || ::GetFileSizeEx(static_cast<HANDLE>(m_handle), &size) == 0) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool LogFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    if (m_handle == nullptr) return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        if (::ReadFile(static_cast<HANDLE>(m_handle), out, OneCall(size), &got, &at) == 0 || got == 0) return false;
        out += got;
        offset += got;
        size -= got;
    }
    return true;
}

bool LogFile::Append(const void* data, std::size_t size) {
    const std::optional<std::uint64_t> end = Size();
    if (!end) return false;
    std::uint64_t offset = *end;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (::WriteFile(static_cast<HANDLE>(m_handle), bytes, OneCall(size), &written, &at) == 0 || written == 0) {
            return false;  // a full disk or an I/O error
        }
        bytes += written;
        offset += written;
        size -= written;
    }
    return true;
}

// Windows writes a file's cache back on its own; a flush here would wait for it.
void LogFile::StartWriteback() {}

bool LogFile::Truncate(std::uint64_t size) {
    if (m_handle == nullptr) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(static_cast<HANDLE>(m_handle), at, nullptr, FILE_BEGIN) != 0 &&
           ::SetEndOfFile(static_cast<HANDLE>(m_handle)) != 0;
}

void LogFile::Close() {
    if (m_handle != nullptr) ::CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

}  // namespace zarn::platform
