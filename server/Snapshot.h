// The text form of one publish: the file list in the order it is sent, each
// file with the content digest that names its compressed data in the cache.
// A snapshot file ends with the SHA-256 of everything before that line, so a
// truncated or half-copied snapshot is refused rather than served. Pure: no
// files, no sockets; SnapshotStore puts these texts on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "server/ContentDigest.h"

namespace zarn::server {

struct SnapshotFile {
    FileRecord record;             // path, size and byte sum as listed
    Sha256 sha256{};               // names the cache entry "<hex>.bz2"
    std::uint32_t packedSize = 0;  // that entry's length
};

struct Snapshot {
    std::string id;                  // names the snapshot file; ids sort by publish time
    std::int64_t publishedUnix = 0;  // seconds since 1970-01-01 UTC
    std::vector<SnapshotFile> files;
};

enum class SnapshotError { None, BadHeader, BadLine, BadPath, CountMismatch, NoEnd, DigestMismatch };
const char* SnapshotErrorName(SnapshotError error);

// A new id for a publish at `publishedUnixMs`: the time, zero-padded so that
// ids sort in time order, and a part of the list's digest.
std::string MakeSnapshotId(std::int64_t publishedUnixMs, const std::vector<SnapshotFile>& files);

// True for names that MakeSnapshotId makes (and nothing that could leave a folder).
bool IsSnapshotId(std::string_view id);

std::string EncodeSnapshot(const Snapshot& snapshot);
std::optional<Snapshot> ParseSnapshot(std::string_view text, SnapshotError* error = nullptr);

}  // namespace zarn::server
