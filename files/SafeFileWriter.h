// Writes one file below a root folder so that, whatever happens (a cancel, a
// crash, a full disk), the target holds either its old or its complete new
// contents: the data goes into a temporary file beside the target, is flushed
// to disk, and is then renamed over it. No symbolic link is ever followed, in
// any component; missing folders are created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

class SafeFileWriter {
public:
    SafeFileWriter();
    // An uncommitted temporary file is removed.
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Opens (creating missing ones) the folders of `diskPath` (relative, "/"
    // between components, as DiskPathOf gives it) below `root`, and creates the
    // temporary file beside the target. False on any failure, including a link
    // or a non-folder where a folder must be.
    bool Begin(const std::string& root, const std::string& diskPath);
    bool Write(const std::uint8_t* bytes, std::size_t count);
    // Flushes the data, gives the file mode 0755 (executable) or 0644, and renames
    // it over the target. False on any failure; the target is then untouched.
    bool Commit(bool executable);
    // Commit in two steps, so that several files can wait on the disk at once
    // and still be renamed in an order of their own: Flush gives the mode,
    // flushes and closes the file and its folders, keeping only their names,
    // so that thousands of files can wait for their rename without a handle
    // each; PutInPlace (only after a successful Flush) walks to the folder
    // again, never through a link, and renames it. False on any failure, and
    // the temporary file is removed.
    bool Flush(bool executable);
    // Flush, but only begins putting the data on disk: it is there once the
    // root's file system is flushed (platform::SyncFileSystemOf), which must
    // come before anything relies on the content (a journal that names it).
    bool FlushLater(bool executable);
    bool PutInPlace();
    // Removes the temporary file (and the folders made for it, once empty);
    // the target stays as it was.
    void Abandon();
    // After Flush: the temporary file and the target, relative to the root,
    // "/" between components (what a commit journal lists).
    std::string TemporaryPath() const;
    std::string TargetPath() const;

    // The suffix of temporary files, so that a later run can recognise and remove
    // what a killed one left behind.
    static constexpr const char* kTemporarySuffix = ".zarn-part";

private:
    bool Close(bool executable, bool waitForDisk);
    void RemoveCreatedFolders();
    void RemoveFlushed();

    struct State;
    std::unique_ptr<State> m_state;
};

// Removes the temporary files that killed runs left below `folder` (relative to
// `root`): only regular files named like ours (".NAME.zarn-part"), never any
// other file, never through a symbolic link, and never one that a writer of
// this process still holds (a run that reconnects plans again while its
// staged files wait for their commit).
void RemoveLeftoverTemporaries(const std::string& root, const std::string& folder);

// Whether `temporary` is a name a writer gives the temporary file of the
// target named `target` (".NAME.zarn-part", ".NAME.1.zarn-part", ...).
bool IsTemporaryNameOf(std::string_view temporary, std::string_view target);

// The components of a relative disk path ("/" between them); nothing when one
// of them could leave the root or name no entry ("", ".", ".."), or the path is rooted.
std::optional<std::vector<std::string>> DiskPathComponents(std::string_view diskPath);

}  // namespace zarn
