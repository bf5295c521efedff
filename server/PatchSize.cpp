/*
 * Works out what a launcher has to download for a release by set difference over chunk digests:
 * chunks it already holds are skipped, and the rest are counted once and grouped into ranges. A
 * fresh install and a patch share that one count and differ only in the set they start from.
 * Reading the current release supplies the older index for such a comparison, going from pointer
 * file to index file and parsing the index only once its size and digest match the pointer.
 */
#include "server/PatchSize.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "platform/InputFile.h"
#include "release/PackRanges.h"
#include "release/ReleaseLayout.h"

namespace zarn::server {
namespace {

struct DigestHash {
    std::size_t operator()(const Sha256Digest& digest) const {
        // A SHA-256 is as good a hash as any: its first bytes will do.
        std::size_t value = 0;
        // Shift binds tighter than or, so each step moves the earlier bytes up and appends the
        // next; the first digest byte ends up highest.
        for (std::size_t i = 0; i < sizeof value; ++i) value = value << 8 | digest[i];
        return value;
    }
};

using DigestSet = std::unordered_set<Sha256Digest, DigestHash>;

DigestSet ChunkNames(const ReleaseIndex& index) {
    DigestSet names;
    for (const IndexedFile& file : index.files)
        for (const IndexedChunk& chunk : file.chunks) names.insert(chunk.sha256);
    return names;
}

// The distinct chunks of `index` that `have` lacks (each counted once).
DownloadSize MissingChunks(const ReleaseIndex& index, const DigestSet& have, std::uint64_t indexBytes) {
    DownloadSize size{.indexBytes = indexBytes};
    DigestSet counted;
    std::vector<IndexedChunk> missing;
    for (const IndexedFile& file : index.files) {
        for (const IndexedChunk& chunk : file.chunks) {
            // The order matters: a held chunk stops at the first test, and the insert fails for a
            // repeat. With chunks A, B, A and B held, only the first A gets through, so chunks is
            // 1.
            if (have.contains(chunk.sha256) || !counted.insert(chunk.sha256).second) continue;
            ++size.chunks;
            size.chunkBytes += chunk.stored;
            missing.push_back(chunk);
        }
    }
    size.requests = PackRanges(missing).size();
    return size;
}

// Each text is worded to follow "has" in the message ReadCurrentRelease builds.
std::string_view IndexErrorText(IndexError error) {
    switch (error) {
        case IndexError::TooLarge: return "too large";
        case IndexError::BadHeader: return "not an index";
        case IndexError::BadPackLine: return "a bad pack line";
        case IndexError::BadFileLine: return "a bad file line";
        case IndexError::BadChunkLine: return "a bad chunk line";
        case IndexError::SizeMismatch: return "chunks that do not add up to their file";
        case IndexError::BadPath: return "a path launchers refuse";
        case IndexError::DuplicatePath: return "a path twice";
        case IndexError::OutOfOrder: return "paths out of order";
        default: return "an error";
    }
}

}  // namespace

DownloadSize FreshInstallSize(const ReleaseIndex& index, std::uint64_t indexBytes) {
    // With nothing held, only repeats within the index are skipped.
    return MissingChunks(index, {}, indexBytes);
}

DownloadSize PatchSize(const ReleaseIndex& previous, const ReleaseIndex& next, std::uint64_t indexBytes) {
    return MissingChunks(next, ChunkNames(previous), indexBytes);
}

std::optional<PreviousRelease> ReadCurrentRelease(const std::string& webRoot, std::string& why) {
    // Cleared first because the caller tells "no release yet" from a failure by whether this is
    // empty.
    why.clear();
    const std::string pointerPath = webRoot + "/" + kPointerPath;
    std::error_code ec;
    if (!std::filesystem::exists(pointerPath, ec)) return std::nullopt;  // the first release
    std::string text;
    if (!platform::ReadFileUpTo(pointerPath, kMaxPointerSize, text)) {
        why = "cannot read " + pointerPath;
        return std::nullopt;
    }
    const PointerParse pointer = ParseReleasePointer(text);
    if (!pointer.pointer) {
        why = pointerPath + " is not a release pointer";
        return std::nullopt;
    }
    const std::string indexPath = webRoot + "/" + IndexPath(pointer.pointer->index);
    if (!platform::ReadFileUpTo(indexPath, kMaxIndexSize, text)) {
        why = "cannot read " + indexPath;
        return std::nullopt;
    }
    Sha256 hash;
    hash.Add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The digest covers the raw bytes as read, so a truncated or mixed-up index is reported here
    // and not as a parse error.
    if (text.size() != pointer.pointer->indexSize || hash.Finish() != pointer.pointer->index) {
        why = indexPath + " is not the index the pointer names (another size or digest)";
        return std::nullopt;
    }
    IndexParse index = ParseReleaseIndex(text);
    if (!index.index) {
        why = indexPath + " has " + std::string(IndexErrorText(index.error)) + " on line " + std::to_string(index.line);
        return std::nullopt;
    }
    return PreviousRelease{*pointer.pointer, std::move(*index.index)};
}

std::string ByteSizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so 2048 TiB prints as "2048.0 TiB"; 1536 bytes never enters the loop
    // and gives "1.5 KiB".
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    // Ample room: the largest 64-bit count gives "16777216.0 TiB".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

}  // namespace zarn::server
