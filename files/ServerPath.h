// The rules a path from the update server must follow before anything is done
// with it, and its one conversion into a path on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "files/FileRecord.h"

namespace zarn {

// Why a path is not safe; the first rule it breaks, in this order.
enum class PathFault {
    None,
    Unterminated,        // no zero unit within the field
    ForbiddenCharacter,  // a control character, "/", ":" or one of < > " | ? *
    EmptyComponent,      // also a rooted path ("\x") or a trailing backslash
    DotComponent,        // "." or ".."
    TrailingDotOrSpace,  // Windows drops them: "a." would be written as "a"
    DeviceName,          // CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9
    InvalidUtf16,        // a surrogate without its pair
};

// PathFault::None when `path` is safe to write below the install folder: a
// zero unit within the field; relative; components separated by backslashes,
// each non-empty and neither "." nor ".."; no "/", no colon (drive letters,
// streams), no control characters; valid UTF-16. The same rules hold on every
// system, so that a game folder installed on one works on the others: no
// character that Windows forbids in names (< > " | ? *), and no component is a
// Windows device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any
// case, with or without an extension) or ends in a dot or a space, which
// Windows silently drops. The launcher checks every path of the server's list
// with it, and the server every path it would publish.
PathFault ServerPathFault(const PathField& path);
inline bool IsSafeServerPath(const PathField& path) { return ServerPathFault(path) == PathFault::None; }

// The server's list as a case-insensitive file system sees it: two paths that
// differ only in letter case name one file there, and installing both would
// download them again on every run. The same path listed twice is one file
// named twice: harmless, since it is judged (and fetched) twice.
class ServerPathSet {
public:
    // True when `path` is new, or repeats an earlier path exactly. False, with
    // nothing added, when it equals an earlier one but for case.
    bool Insert(const PathField& path);
    // The spelling held for `path`'s file (the first one inserted), if any.
    std::optional<std::u16string_view> Spelling(const PathField& path) const;

private:
    std::unordered_map<std::u16string, std::u16string> m_spellings;  // folded path to the first spelling
};

// `path` with every letter in one case, the way Windows compares names.
std::u16string FoldedPath(const PathField& path);

// The disk path (UTF-8, "/" between components) of a safe server path,
// relative to the install folder; nothing when the path is not safe.
std::optional<std::string> DiskPathOf(const PathField& path);

}  // namespace zarn
