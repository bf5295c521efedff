// The publisher's side of a chunk's stored form (release/ChunkCodec.h): one
// zstd frame of the plain bytes with their size in the frame header. Linux
// only, in its own library: the launcher's Windows build has zstd's decoder alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarn {

// The level releases are published with. Measured by scripts/bench-release on
// the update benchmark's folder (256 KiB chunks): levels 3 / 9 / 15 / 19 make
// the release 7.5 / 6.0 / 5.1 / 3.8 % larger than the server's bzip2 -9 files,
// at 6 / 19 / 113 / 334 CPU seconds per GiB; decoding runs at 1.4 to 1.8 GB/s
// at every level. 19 is the one within 5 % of bzip2; its cost is the
// publisher's, once per new chunk.
inline constexpr int kDefaultChunkLevel = 19;

// The stored form of `plain` at zstd `level`; nothing when zstd fails.
std::optional<std::vector<std::uint8_t>> EncodeChunk(std::span<const std::uint8_t> plain, int level);

}  // namespace zarn
