#include "release/ReleaseLayout.h"

namespace zarn {

std::string ChunkPath(const Sha256Digest& digest) {
    const std::string hex = Sha256Hex(digest);
    return "chunks/" + hex.substr(0, 2) + "/" + hex + ".zst";
}

std::string PackPath(const Sha256Digest& digest) { return "packs/" + Sha256Hex(digest) + ".pack"; }

std::string IndexPath(const Sha256Digest& digest) { return "indexes/" + Sha256Hex(digest) + ".idx"; }

}  // namespace zarn
