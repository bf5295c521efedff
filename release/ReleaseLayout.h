// Where a release's files lie in the web root, relative to it ("/" between
// components): packs of chunks and indexes under the SHA-256 that names them (immutable,
// cached for ever), and the one mutable pointer with its signature.
#pragma once

#include <string>

#include "files/Sha256.h"

namespace zarn {

inline constexpr const char* kPointerPath = "release.txt";
inline constexpr const char* kPointerSignaturePath = "release.txt.minisig";
// A copy of the current release's stored index (StoredIndexPath) beside the
// pointer, as mutable as it: fetched together with the pointer, it saves a
// launcher the round trip to the index the pointer names. Trusted only when it
// unpacks to the size and SHA-256 the (signed) pointer gives; otherwise the
// named index is fetched.
inline constexpr const char* kCurrentIndexPath = "release.idx.zst";

// "packs/<digest>.pack": the pack whose bytes have `digest` (chunks' stored forms one after another).
std::string PackPath(const Sha256Digest& digest);
// "indexes/<digest>.idx": the index whose text has `digest`, as text (for
// people and tools).
std::string IndexPath(const Sha256Digest& digest);
// "indexes/<digest>.idx.zst": the same index in the chunks' stored form (one
// zstd frame, release/ChunkCodec.h): what launchers fetch, a third or less of
// the text (the digests are hex).
std::string StoredIndexPath(const Sha256Digest& digest);

}  // namespace zarn
