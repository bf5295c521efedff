#include "platform/FolderHandle.h"

#include <windows.h>

#include <utility>

#include "platform/win32/FolderChain.h"
#include "platform/win32/WideText.h"

namespace zarn::platform {

namespace win32 {

// A name inside one folder: no separator, no stream, nothing that leaves it.
bool IsPlainName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(L"\\/:") == std::wstring::npos;
}

// Opens the folder at `path` for the walk: readable by others, but not to be
// deleted or renamed while we hold it. `openLink`: open a link itself (then
// refused) instead of following it.
HANDLE OpenFolder(const std::wstring& path, bool openLink) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (openLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE folder = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return folder;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(folder, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (openLink && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        ::CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    return folder;
}

}  // namespace win32

FolderHandle::~FolderHandle() { Close(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : m_chain(std::move(other.m_chain)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) m_chain = std::move(other.m_chain);
    return *this;
}

bool FolderHandle::OpenRoot(const std::string& path) {
    Close();
    std::wstring wide;
    if (!win32::ToWide(path, wide) || wide.empty()) return false;
    // The full path, so that a later change of the current folder cannot move the walk.
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return false;
    full.resize(length);
    auto chain = std::make_shared<Chain>();
    chain->handle = win32::OpenFolder(full, false);
    if (chain->handle == INVALID_HANDLE_VALUE) return false;
    chain->path = std::move(full);
    m_chain = std::move(chain);
    return true;
}

bool FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name) {
    bool created = false;
    return OpenChild(parent, name, created);
}

bool FolderHandle::OpenExistingChild(const FolderHandle& parent, const std::string& name) {
    std::shared_ptr<const Chain> parentChain = parent.m_chain;  // `parent` may be this very object
    Close();
    std::wstring wideName;
    if (!parentChain || !win32::ToWide(name, wideName) || !win32::IsPlainName(wideName)) return false;
    auto chain = std::make_shared<Chain>();
    chain->path = win32::JoinPath(parentChain->path, wideName);
    chain->handle = win32::OpenFolder(chain->path, true);
    if (chain->handle == INVALID_HANDLE_VALUE) return false;
    chain->parent = std::move(parentChain);
    m_chain = std::move(chain);
    return true;
}

bool FolderHandle::RemoveEmptyFolder(const std::string& name) const {
    std::wstring wide;
    if (!m_chain || !win32::ToWide(name, wide) || !win32::IsPlainName(wide)) return false;
    // Fails on a folder that is not empty, or that someone holds open.
    return ::RemoveDirectoryW(win32::JoinPath(m_chain->path, wide).c_str()) != 0;
}

bool FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name, bool& created) {
    std::shared_ptr<const Chain> parentChain = parent.m_chain;  // `parent` may be this very object
    Close();
    created = false;
    std::wstring wideName;
    if (!parentChain || !win32::ToWide(name, wideName) || !win32::IsPlainName(wideName)) return false;
    auto chain = std::make_shared<Chain>();
    chain->path = win32::JoinPath(parentChain->path, wideName);
    chain->handle = win32::OpenFolder(chain->path, true);
    if (chain->handle == INVALID_HANDLE_VALUE) {
        // Someone else may create it in between; then it is opened (and
        // checked) like any folder that was already there.
        if (::CreateDirectoryW(chain->path.c_str(), nullptr) != 0) {
            created = true;
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        chain->handle = win32::OpenFolder(chain->path, true);
        if (chain->handle == INVALID_HANDLE_VALUE) return false;
    }
    chain->parent = std::move(parentChain);
    m_chain = std::move(chain);
    return true;
}

bool FolderHandle::Rename(const std::string& from, const std::string& to) const {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!m_chain || !win32::ToWide(from, wideFrom) || !win32::ToWide(to, wideTo) || !win32::IsPlainName(wideFrom) ||
        !win32::IsPlainName(wideTo)) {
        return false;
    }
    // Replaces a link at `to` itself; fails on a folder. Write-through: the
    // call returns once the new name is on the disk.
    return ::MoveFileExW(win32::JoinPath(m_chain->path, wideFrom).c_str(),
                         win32::JoinPath(m_chain->path, wideTo).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool FolderHandle::RemoveEntry(const std::string& name) const {
    std::wstring wide;
    if (!m_chain || !win32::ToWide(name, wide) || !win32::IsPlainName(wide)) return false;
    return ::DeleteFileW(win32::JoinPath(m_chain->path, wide).c_str()) != 0;
}

bool FolderHandle::IsOpen() const { return m_chain != nullptr; }

void FolderHandle::Close() { m_chain.reset(); }

}  // namespace zarn::platform
