// The common CRC-32 (IEEE 802.3, as zip and PNG use it), to notice damage in
// files the launcher keeps for itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// Continues `crc` (0 to start) over `data`.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace zarn
