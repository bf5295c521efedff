// Where a release's files lie in the web root, relative to it ("/" between
// components): packs of chunks and indexes under the SHA-256 that names them (immutable,
// cached for ever), and the one mutable pointer with its signature.
#pragma once

#include <cstdint>
#include <string>

#include "files/Sha256.h"

namespace zarn {

// The most a launcher asks of a pack in one request (a byte range of
// consecutive chunks): 8 requests in flight then keep a line with a long round
// trip full (100 Mbit/s x 50 ms is 625 KB), a failed request costs little to
// ask for again, and what waits in memory for an earlier range stays small.
inline constexpr std::uint64_t kMaxRangeBytes = 2 * 1024 * 1024;

inline constexpr const char* kPointerPath = "release.txt";
inline constexpr const char* kPointerSignaturePath = "release.txt.minisig";

// "chunks/ab/abcdef....zst": the chunk whose plain bytes have `digest`, zstd-compressed.
std::string ChunkPath(const Sha256Digest& digest);
// "packs/<digest>.pack": the pack whose bytes have `digest` (chunks' stored forms one after another).
std::string PackPath(const Sha256Digest& digest);
// "indexes/<digest>.idx": the index whose text has `digest`.
std::string IndexPath(const Sha256Digest& digest);

}  // namespace zarn
