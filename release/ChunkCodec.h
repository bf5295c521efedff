// A chunk's stored form: one zstd frame of its plain bytes, with the plain size
// in the frame header. Decoding is bounded by the size the index gives, so a
// stored chunk can never unpack into more than its index entry says. The
// launcher only decodes (the Windows build has zstd's decoder alone); the
// publisher's encoder is release/ChunkEncoder.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarn {

// The plain bytes of one stored chunk that must hold exactly `plainSize` bytes;
// nothing when it is not one complete zstd frame of that size.
std::optional<std::vector<std::uint8_t>> DecodeChunk(std::span<const std::uint8_t> stored, std::uint32_t plainSize);

}  // namespace zarn
