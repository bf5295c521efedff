// The last step of one download: unpack the file's compressed data straight
// into a temporary file beside its target, and put it in place only when exactly
// the listed contents came out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "files/FileRecord.h"
#include "files/SafeFileWriter.h"
#include "files/Sha256.h"
#include "update/UnpackBzip2.h"

namespace zarn {

enum class InstallResult {
    Installed,     // the target now holds the new contents
    BadData,       // the data is not bzip2, or unpacks to another size or byte sum
    WriteFailed,   // a folder or the file could not be made, written, flushed or renamed
    NotPublished,  // the data unpacked whole, but its SHA-256 is not the publisher's
    Abandoned,     // its data stopped arriving (the link was lost): not installed, and no fault of the file
};

// Installs `entry` (its path already checked as a safe server path) below
// `root`. Whatever fails, the target keeps its old contents and no temporary
// file stays behind. The file becomes executable when its data begins with an
// ELF header or "#!", since the protocol carries no mode bits. With
// `expectedSha256`, the unpacked content must also have that SHA-256 (hashed as
// it streams out, before the rename).
// The data is unpacked on every usable core when it is large enough.
InstallResult InstallFile(const FileRecord& entry, std::span<const std::uint8_t> packed, const std::string& root = ".",
                          const Sha256Digest* expectedSha256 = nullptr);

// Hands a file's unpacked data, piece by piece, to StageFile's writer: the
// install pipeline's decode pool, or what it unpacked ahead.
using FileUnpacker = std::function<UnpackResult(const UnpackOutput&)>;

// InstallFile in two steps, for data that a FileUnpacker produces, so that
// the flush to disk and the rename (which wait on the disk) can run beside
// the unpacking of the next file.
struct StagedFile {
    std::unique_ptr<SafeFileWriter> writer;  // the temporary file, complete; removed if never committed
    bool executable = false;
};
// Unpacks, checks and writes the temporary file; Installed here means staged:
// all is checked, and CommitStaged puts it in place. On any other result
// nothing stays behind.
InstallResult StageFile(const FileRecord& entry, const FileUnpacker& unpack, const std::string& root,
                        const Sha256Digest* expectedSha256, StagedFile& staged);
// Flushes a staged file to disk and renames it over its target: Installed or
// WriteFailed (the target then keeps its old contents).
InstallResult CommitStaged(StagedFile& staged);

}  // namespace zarn
