// The inventory as the launcher takes it: the scan of the game folder, with the
// byte sums of unchanged files taken from a state file kept beside the folder
// (never inside it, so it is never listed), and that state file written anew
// afterwards. Like git's index: a file is read again unless its size, times,
// inode and device all match what was stored, and it is not "racily clean"
// (touched at or after the time the stored state was taken).
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "files/ScanLocalFiles.h"

namespace zarn {

enum class InventoryMode {
    Trusted,  // unchanged files are not read
    Verify,   // every file is read, whatever the state says (--verify)
};

// What the inventory did, for tests and benchmarks.
struct InventoryReport {
    bool stateLoaded = false;      // a whole, valid state file was found (and not ignored)
    std::size_t filesRead = 0;     // files whose bytes were read
    std::size_t filesTrusted = 0;  // files whose sum came from the state
    bool stateWritten = false;
};

// The state file of `folder` (a record path such as u"Game", relative to the
// install folder `root`): the folder's name plus this suffix, in the folder's parent.
inline constexpr const char* kInventoryStateSuffix = ".zarn-state";

// Appends the records of `folder` as ScanLocalFiles does (same order, same
// failures), then replaces the state file atomically unless nothing changed.
// A state file that cannot be read or written costs speed, never correctness.
// Cancelled when `stop` is requested during the scan: nothing is appended and
// the state file stays as it was, since a part of the folder is no inventory.
ScanResult TakeInventory(std::u16string_view folder, std::vector<FileRecord>& records, InventoryMode mode,
                         const std::string& root = ".", InventoryReport* report = nullptr, std::stop_token stop = {});

// After an update has put `installed` in place below `folder` (each file whole,
// with the record's size and byte sum), notes their stamps in the state file, so
// the next start trusts them instead of reading them once more. The state's
// cut-off moves to now, less the clock margin; entries the old cut-off did not
// vouch for are dropped, so nothing racily clean becomes trusted by the move. A
// file whose size on disk is not the record's is left out (it is read next time).
// Of a path named more than once, the last record counts: it was installed last.
void NoteInstalledFiles(std::u16string_view folder, const std::vector<FileRecord>& installed,
                        const std::string& root = ".");

}  // namespace zarn
