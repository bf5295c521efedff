// The index of a release: the packs its chunks are stored in, and every
// published file with its size, its SHA-256, its byte sum and the chunks it is
// made of, in order, each with its place in a pack. It is stored under the name
// of its own SHA-256 and never changes; the signed pointer names it. Pure text
// in, text out:
//
//   zarn-index 2
//   pack <64 lower-case hex digits> <size>
//   ...
//   file <64 lower-case hex digits> <size> <byte sum> <chunk count> <path>
//   chunk <64 lower-case hex digits> <size> <stored size> <pack> <offset>
//   ...
//
// A pack is one immutable file of the web root named by the SHA-256 of its
// bytes (ReleaseLayout.h): the stored form of many chunks one after another,
// so that a launcher fetches a run of chunks with one request (a byte range)
// instead of one request per chunk. Pack lines come first; packs are numbered
// from 0 in their order, which is the order of their first use by a chunk
// line, and every pack is used.
//
// The byte sum is the one the server's list gives for the file (every byte
// added up, modulo 2^32: files/ByteSum.h; at most 255 per byte, so 0 for an
// empty file), so a launcher turns each entry into the same FileRecord and plans
// the update against its inventory as it does for the server's list. Numbers
// are plain decimal, without a leading zero unless they are 0.
// A file line is followed by exactly its chunk lines; each chunk line gives the
// SHA-256 and size of the chunk's plain bytes, the size of its stored
// (compressed) form, the pack it is stored in and where in it its stored form
// begins (it ends within the pack). A chunk named twice is named alike, place
// included: one chunk, one place. The chunks' sizes add up to the file's size
// (an empty file has no chunk). Every line ends with a line feed and fields are
// separated by one space. The path (the rest of the file line, UTF-8) is the
// file's path as the server's list spells it ("Game\data\a.dat"): a safe server
// path, files in ascending order of their UTF-16 paths, no two equal but for
// letter case. There is one spelling for each index; anything else is refused
// whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "files/Sha256.h"

namespace zarn {

// Larger indexes are refused unread: some 500 000 chunks fit.
inline constexpr std::size_t kMaxIndexSize = 64 * 1024 * 1024;
// The most an index's stored (zstd) form may take: zstd's bound for the largest index.
inline constexpr std::size_t kMaxStoredIndexSize = kMaxIndexSize + kMaxIndexSize / 256 + 64 * 1024;
// The largest file a release holds: what the server's list can carry.
inline constexpr std::uint64_t kMaxIndexedFileSize = 0x7fffffff;
// A chunk's stored form may outgrow its plain bytes a little (incompressible data).
inline constexpr std::uint32_t kMaxStoredChunkSize = 16 * 1024 * 1024 + 256 * 1024;
// The largest pack an index may name (publishers write far smaller ones).
inline constexpr std::uint64_t kMaxPackSize = std::uint64_t{1} << 40;

struct IndexedPack {
    Sha256Digest sha256{};   // of the pack's bytes: its name
    std::uint64_t size = 0;  // 1 to kMaxPackSize
    bool operator==(const IndexedPack&) const = default;
};

struct IndexedChunk {
    Sha256Digest sha256{};     // of the plain bytes: the chunk's name
    std::uint32_t size = 0;    // plain bytes, 1 to kMaxChunkSize
    std::uint32_t stored = 0;  // compressed bytes, 1 to kMaxStoredChunkSize
    std::uint32_t pack = 0;    // the pack its stored bytes are in: an index into ReleaseIndex::packs
    std::uint64_t offset = 0;  // where in the pack they begin
    bool operator==(const IndexedChunk&) const = default;
};

struct IndexedFile {
    PathField path{};
    std::uint64_t size = 0;
    std::uint32_t byteSum = 0;  // every byte added up, modulo 2^32 (files/ByteSum.h)
    Sha256Digest sha256{};
    std::vector<IndexedChunk> chunks;
    bool operator==(const IndexedFile&) const = default;
};

struct ReleaseIndex {
    std::vector<IndexedPack> packs;
    std::vector<IndexedFile> files;
    bool operator==(const ReleaseIndex&) const = default;
};

enum class IndexError {
    None,
    TooLarge,
    BadHeader,      // not "zarn-index 2"
    BadPackLine,    // bad digest or size, a pack named twice, or a pack no chunk uses
    BadFileLine,    // not a file line where one belongs, bad digest, size, byte sum or count, no final line feed
    BadChunkLine,   // a missing chunk line, bad digest or sizes, no such pack, not within its pack,
                    // packs not numbered in their order of use, or a chunk named twice in two ways
    SizeMismatch,   // the chunks do not add up to the file's size
    BadPath,        // not UTF-8, too long, or not a safe server path
    DuplicatePath,  // equal to an earlier path, letter case aside
    OutOfOrder,     // not after the previous path
};

struct IndexParse {
    std::optional<ReleaseIndex> index;  // set exactly when error is None
    IndexError error = IndexError::None;
    std::size_t line = 0;  // 1-based line of the error
};

IndexParse ParseReleaseIndex(std::string_view text);

// The text ParseReleaseIndex reads back as `index`; nothing when the index
// breaks a rule of the format (the parser would refuse the text).
std::optional<std::string> WriteReleaseIndex(const ReleaseIndex& index);

// The packs numbered in their order of first use, unused ones dropped: what
// the format asks of a publisher that collected packs in another order. The
// chunks' pack numbers follow.
void NumberPacksByUse(ReleaseIndex& index);

}  // namespace zarn
