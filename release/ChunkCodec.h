// A chunk's stored form: one zstd frame of its plain bytes, with the plain size
// in the frame header. Decoding is bounded by the size the index gives, so a
// stored chunk can never unpack into more than its index entry says.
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

// The plain bytes of one stored chunk that must hold exactly `plainSize` bytes;
// nothing when it is not one complete zstd frame of that size.
std::optional<std::vector<std::uint8_t>> DecodeChunk(std::span<const std::uint8_t> stored, std::uint32_t plainSize);

}  // namespace zarn
