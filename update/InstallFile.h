// The last step of one download: unpack the file's compressed data straight
// into a temporary file beside its target, and put it in place only when exactly
// the listed contents came out.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/FileRecord.h"
#include "files/Sha256.h"

namespace zarn {

enum class InstallResult {
    Installed,     // the target now holds the new contents
    BadData,       // the data is not bzip2, or unpacks to another size or byte sum
    WriteFailed,   // a folder or the file could not be made, written, flushed or renamed
    NotPublished,  // the data unpacked whole, but its SHA-256 is not the publisher's
};

// Installs `entry` (its path already checked as a safe server path) below
// `root`. Whatever fails, the target keeps its old contents and no temporary
// file stays behind. The file becomes executable when its data begins with an
// ELF header or "#!", since the protocol carries no mode bits. With
// `expectedSha256`, the unpacked content must also have that SHA-256 (hashed as
// it streams out, before the rename).
InstallResult InstallFile(const FileRecord& entry, std::span<const std::uint8_t> packed, const std::string& root = ".",
                          const Sha256Digest* expectedSha256 = nullptr);

}  // namespace zarn
