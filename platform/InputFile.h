// A file opened for sequential reading, never through a symbolic link.
#pragma once

#include <cstddef>
#include <string>

#include "platform/FileStamp.h"

namespace zarn::platform {

class FolderHandle;

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Open(const std::string& path);
    // The regular file `name` inside `folder` (a walk that followed no link),
    // itself never a link either.
    bool OpenIn(const FolderHandle& folder, const std::string& name);
    // Reads up to `size` bytes, retrying short reads; fewer only at the end of
    // the file or on an error.
    std::size_t Read(void* buffer, std::size_t size);
    // The open file's stamp as it is now. False when it cannot be had.
    bool Stamp(FileStamp& stamp) const;
    void Close();

private:
#ifdef _WIN32
    bool OpenWide(const std::wstring& path);
    void* m_handle = nullptr;  // the file's HANDLE
#else
    bool OpenAt(int folder, const char* path);  // `path` relative to the open `folder`, or AT_FDCWD
    int m_fd = -1;
#endif
};

// The whole content of a small file: false when it cannot be opened, or holds
// more than `limit` bytes (then nothing beyond the limit is read).
bool ReadFileUpTo(const std::string& path, std::size_t limit, std::string& content);

}  // namespace zarn::platform
