// The last steps of one download: unpack the file's data straight into a
// temporary file beside its target (StageFile), and put it in place only when
// exactly the listed contents came out (the install pipeline flushes and
// renames it: SafeFileWriter's Flush and PutInPlace).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/FileRecord.h"
#include "files/SafeFileWriter.h"
#include "files/Sha256.h"
#include "update/UnpackBzip2.h"

namespace zarn {

enum class InstallResult {
    Installed,     // the target now holds the new contents
    BadData,       // the data does not unpack, or unpacks to another size or byte sum
    WriteFailed,   // a folder or the file could not be made, written, flushed or renamed
    NotPublished,  // the data unpacked whole, but its SHA-256 is not the publisher's
    Abandoned,     // its data stopped arriving (the link was lost): not installed, and no fault of the file
};

// Hands a file's unpacked data, piece by piece, to StageFile's writer: its
// payload's unpacker (FilePayload), or what was unpacked ahead.
using FileUnpacker = std::function<UnpackResult(const UnpackOutput&)>;

// A file written whole and checked, not yet in place: the flush to disk and
// the rename (which wait on the disk) run beside the unpacking of the next file.
struct StagedFile {
    std::unique_ptr<SafeFileWriter> writer;  // the temporary file, complete; removed if never committed
    bool executable = false;
};
// Unpacks, checks and writes the temporary file of `entry` (its path already
// checked as a safe server path) below `root`; Installed here means staged:
// all is checked, and the writer's Flush and PutInPlace put it in place. On
// any other result nothing stays behind, and the target keeps its old
// contents. The file becomes executable when its data begins with an ELF
// header or "#!", since the protocol carries no mode bits. With
// `expectedSha256`, the content must also have that SHA-256 (hashed as it
// streams out, before the rename).
InstallResult StageFile(const FileRecord& entry, const FileUnpacker& unpack, const std::string& root,
                        const Sha256Digest* expectedSha256, StagedFile& staged);

}  // namespace zarn
