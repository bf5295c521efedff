/*
 * Plain and stored chunks end in one digest check, taken over the plain bytes.
 */
#include "update/CheckedChunk.h"

#include "files/Sha256.h"
#include "release/ChunkCodec.h"

namespace zarn {

std::optional<std::vector<std::uint8_t>> CheckedChunk(const IndexedChunk& chunk, std::vector<std::uint8_t> bytes,
                                                      bool plain) {
    std::optional<std::vector<std::uint8_t>> out;
    if (plain) {
        if (bytes.size() == chunk.size) out = std::move(bytes);
    } else {
        out = DecodeChunk(bytes, chunk.size);
    }
    // A plain chunk of the wrong size leaves out unset and returns here before hashing.
    if (!out || Sha256Of(*out) != chunk.sha256) return std::nullopt;
    return out;
}

}  // namespace zarn
