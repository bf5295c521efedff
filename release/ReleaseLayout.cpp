/*
 * Builds the web-root-relative names of packs and indexes from a digest's hex form, the ".zst"
 * name from the plain one.
 */
#include "release/ReleaseLayout.h"

namespace zarn {

std::string PackPath(const Sha256Digest& digest) { return "packs/" + Sha256Hex(digest) + ".pack"; }

std::string IndexPath(const Sha256Digest& digest) { return "indexes/" + Sha256Hex(digest) + ".idx"; }

std::string StoredIndexPath(const Sha256Digest& digest) { return IndexPath(digest) + ".zst"; }

}  // namespace zarn
