// The index of a release: every published file with its size, its SHA-256, its
// byte sum and the chunks it is made of, in order. It is stored under the name
// of its own SHA-256 and never changes; the signed pointer names it. Pure text
// in, text out:
//
//   zarn-index 1
//   file <64 lower-case hex digits> <size> <byte sum> <chunk count> <path>
//   chunk <64 lower-case hex digits> <size> <stored size>
//   ...
//
// The byte sum is the one the server's list gives for the file (every byte
// added up, modulo 2^32: files/ByteSum.h; at most 255 per byte, so 0 for an
// empty file), so a launcher turns each entry into the same FileRecord and plans
// the update against its inventory as it does for the server's list. Numbers
// are plain decimal, without a leading zero unless they are 0.
// A file line is followed by exactly its chunk lines; each chunk line gives the
// SHA-256 and size of the chunk's plain bytes and the size of its stored
// (compressed) form; the chunks' sizes add up to the file's size (an empty file
// has no chunk). Every line ends with a line feed and fields are separated by
// one space. The path (the rest of the file line, UTF-8) is the file's path as
// the server's list spells it ("Game\data\a.dat"): a safe server path, files in
// ascending order of their UTF-16 paths, no two equal but for letter case.
// There is one spelling for each index; anything else is refused whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "files/Sha256.h"

namespace zarn {

// Larger indexes are refused unread: some 700 000 chunks fit.
inline constexpr std::size_t kMaxIndexSize = 64 * 1024 * 1024;
// The largest file a release holds: what the server's list can carry.
inline constexpr std::uint64_t kMaxIndexedFileSize = 0x7fffffff;
// A chunk's stored form may outgrow its plain bytes a little (incompressible data).
inline constexpr std::uint32_t kMaxStoredChunkSize = 16 * 1024 * 1024 + 256 * 1024;

struct IndexedChunk {
    Sha256Digest sha256{};     // of the plain bytes: the chunk's name
    std::uint32_t size = 0;    // plain bytes, 1 to kMaxChunkSize
    std::uint32_t stored = 0;  // compressed bytes, 1 to kMaxStoredChunkSize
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
    std::vector<IndexedFile> files;
    bool operator==(const ReleaseIndex&) const = default;
};

enum class IndexError {
    None,
    TooLarge,
    BadHeader,      // not "zarn-index 1"
    BadFileLine,    // not a file line where one belongs, bad digest, size, byte sum or count, no final line feed
    BadChunkLine,   // a missing chunk line, bad digest or sizes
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

}  // namespace zarn
