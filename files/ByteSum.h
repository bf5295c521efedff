// The 32-bit byte sum that identifies a file's content alongside its size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// `sum` plus every byte of `data` taken as 0..255, modulo 2^32. Feeding a file
// in pieces of any size gives the same result as feeding it whole.
std::uint32_t AddBytes(std::uint32_t sum, const std::uint8_t* data, std::size_t size);

}  // namespace zarn
