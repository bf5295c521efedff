// The rules a path from the update server must follow before anything is done
// with it, and its one conversion into a path on disk.
#pragma once

#include <optional>
#include <string>

#include "files/FileRecord.h"

namespace zarn {

// True when `path` is safe to write below the install folder: a zero unit
// within the field; relative; components separated by backslashes, each
// non-empty and neither "." nor ".."; no "/", no colon (drive letters,
// streams), no control characters; valid UTF-16.
bool IsSafeServerPath(const PathField& path);

// The disk path (UTF-8, "/" between components) of a safe server path,
// relative to the install folder; nothing when the path is not safe.
std::optional<std::string> DiskPathOf(const PathField& path);

}  // namespace zarn
