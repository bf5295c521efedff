// An open folder in which names are opened, created, renamed and removed
// relative to it: walking a path one folder at a time this way, never through
// a symbolic link, keeps every write inside the folder the walk started from.
#pragma once

#include <memory>
#include <string>

namespace zarn::platform {

class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens the folder at `path`, the starting point of a walk. A link here is
    // followed: where the install folder lives is the user's choice.
    bool OpenRoot(const std::string& path);
    // Opens the folder `name` inside `parent`, creating it (mode 0755) when it
    // is missing. False when `name` is a link or anything but a folder.
    bool OpenChild(const FolderHandle& parent, const std::string& name);
    // The same, telling whether this call created the folder.
    bool OpenChild(const FolderHandle& parent, const std::string& name, bool& created);
    // Opens the existing folder `name` inside `parent`; never creates one.
    bool OpenExistingChild(const FolderHandle& parent, const std::string& name);

    // Renames `from` over `to`, both inside this folder. A link at `to` is
    // replaced itself, never followed; a folder at `to` makes it fail.
    bool Rename(const std::string& from, const std::string& to) const;
    // Removes the non-folder entry `name` (a file, a link, a socket...).
    bool RemoveEntry(const std::string& name) const;
    // Removes the folder `name` inside this one if it is empty.
    bool RemoveEmptyFolder(const std::string& name) const;

    bool IsOpen() const;
    void Close();

private:
    friend class OutputFile;
    friend class InputFile;
    friend class LogFile;
#ifdef _WIN32
    // The open folder with its path. It keeps its parent open, and so on up to
    // the root, none shared for deletion: no folder of the walk can be renamed
    // or replaced by a link while the walk holds it.
    struct Chain;
    std::shared_ptr<const Chain> m_chain;
#else
    int m_fd = -1;
#endif
};

}  // namespace zarn::platform
