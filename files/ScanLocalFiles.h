// The inventory of the game files already on disk: one record (path, size, byte
// sum) per regular file in a folder and all folders below it.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "platform/FileStamp.h"

namespace zarn {

// Byte sums remembered from an earlier scan, so that a file whose stamp proves
// it unchanged is not read again.
class ScanMemo {
public:
    virtual ~ScanMemo() = default;
    // The byte sum of the file at record path `path`, if it is known and the
    // file's stamp (taken from the folder listing) proves it still holds.
    virtual std::optional<std::uint32_t> Known(std::u16string_view path, const platform::FileStamp& stamp) = 0;
    // A file was read whole, and its stamp was the same before and after.
    virtual void Learned(std::u16string_view path, const platform::FileStamp& stamp, std::uint32_t byteSum) = 0;
};

// How a scan ended.
enum class ScanResult {
    Complete,   // every file below the folder was looked at (some may have no record, see below)
    Cancelled,  // a stop was requested: nothing was appended, and the folder is not known
};

// Appends a record for every regular file below `folder` (a record path such as
// u"Game", also the folder's path relative to `root`), in the order
// the folders list their entries, a subfolder's records where it is met.
// Reports nothing: a missing folder adds nothing; a file that cannot be read
// fully gets no record and ends the scan of its own folder, while the enclosing
// folders go on. Symbolic links are never followed and get no record; names that
// are not valid UTF-8 or hold a backslash, and paths too long for a record, are
// passed over without ending the folder's scan.
// With a `memo`, files it knows are not read at all. `stop` is looked at before
// each entry and between the reads of a file, so that a player who has left is
// not kept waiting for the rest of a large game folder.
ScanResult ScanLocalFiles(std::u16string_view folder, std::vector<FileRecord>& records, const std::string& root = ".",
                          ScanMemo* memo = nullptr, std::stop_token stop = {});

}  // namespace zarn
