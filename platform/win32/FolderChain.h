// Internal to platform/win32: what an open FolderHandle holds.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/FolderHandle.h"

namespace zarn::platform {

struct FolderHandle::Chain {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    std::shared_ptr<const Chain> parent;

    Chain() = default;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
    ~Chain() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

namespace win32 {
// A name inside one folder: no separator, no stream, nothing that leaves it.
bool IsPlainName(const std::wstring& name);
}  // namespace win32

}  // namespace zarn::platform
