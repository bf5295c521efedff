// The inventory of the game files already on disk: one record (path, size, byte
// sum) per regular file in a folder and all folders below it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"

namespace zarn {

// Appends a record for every regular file below `folder` (a record path such as
// u"Game", also the folder's path relative to `root`), in the order
// the folders list their entries, a subfolder's records where it is met.
// Reports nothing: a missing folder adds nothing; a file that cannot be read
// fully gets no record and ends the scan of its own folder, while the enclosing
// folders go on. Symbolic links are never followed and get no record; names that
// are not valid UTF-8 or hold a backslash, and paths too long for a record, are
// passed over without ending the folder's scan.
void ScanLocalFiles(std::u16string_view folder, std::vector<FileRecord>& records, const std::string& root = ".");

}  // namespace zarn
