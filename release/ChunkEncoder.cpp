#include "release/ChunkEncoder.h"

#include <zstd.h>

namespace zarn {

std::optional<std::vector<std::uint8_t>> EncodeChunk(std::span<const std::uint8_t> plain, int level) {
    // ZSTD_compress writes the plain size into the frame header, which DecodeChunk requires.
    std::vector<std::uint8_t> stored(ZSTD_compressBound(plain.size()));
    const std::size_t size = ZSTD_compress(stored.data(), stored.size(), plain.data(), plain.size(), level);
    if (ZSTD_isError(size)) return std::nullopt;
    stored.resize(size);
    return stored;
}

}  // namespace zarn
