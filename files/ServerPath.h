// The rules a path from the update server must follow before anything is done
// with it, and its one conversion into a path on disk.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "files/FileRecord.h"

namespace zarn {

// True when `path` is safe to write below the install folder: a zero unit
// within the field; relative; components separated by backslashes, each
// non-empty and neither "." nor ".."; no "/", no colon (drive letters,
// streams), no control characters; valid UTF-16. The same rules hold on every
// system, so that a game folder installed on one works on the others: no
// component is a Windows device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1
// to LPT9, in any case, with or without an extension) or ends in a dot or a
// space, which Windows silently drops.
bool IsSafeServerPath(const PathField& path);

// The server's list as a case-insensitive file system sees it: two paths that
// differ only in letter case name one file there, and installing both would
// download them again on every run.
class ServerPathSet {
public:
    // False, with nothing added, when `path` equals an earlier one but for case.
    bool Insert(const PathField& path);

private:
    std::unordered_set<std::u16string> m_folded;
};

// `path` with every letter in one case, the way Windows compares names.
std::u16string FoldedPath(const PathField& path);

// The disk path (UTF-8, "/" between components) of a safe server path,
// relative to the install folder; nothing when the path is not safe.
std::optional<std::string> DiskPathOf(const PathField& path);

}  // namespace zarn
