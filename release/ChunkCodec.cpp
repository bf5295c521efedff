#include "release/ChunkCodec.h"

#include <zstd.h>

namespace zarn {

std::optional<std::vector<std::uint8_t>> DecodeChunk(std::span<const std::uint8_t> stored, std::uint32_t plainSize) {
    // One frame exactly, its header naming the size the index gave.
    if (ZSTD_findFrameCompressedSize(stored.data(), stored.size()) != stored.size() ||
        ZSTD_getFrameContentSize(stored.data(), stored.size()) != plainSize)
        return std::nullopt;
    std::vector<std::uint8_t> plain(plainSize);
    const std::size_t size = ZSTD_decompress(plain.data(), plain.size(), stored.data(), stored.size());
    if (ZSTD_isError(size) || size != plainSize) return std::nullopt;
    return plain;
}

}  // namespace zarn
