// Finds where the blocks of a bzip2 stream may begin. Each block starts with a
// 48-bit magic number (and the stream's end with another), at any bit position,
// since blocks are not byte-aligned. The same bits can also occur by chance
// inside a block's coded data: a position found here is only a candidate, which
// decoding must confirm.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace zarn {

inline constexpr std::uint64_t kBzip2BlockMagic = 0x314159265359;  // the digits of pi
inline constexpr std::uint64_t kBzip2EndMagic = 0x177245385090;    // of sqrt(pi)

// Up to 57 bits of `data` from bit `bit` on (most significant bit first, as
// bzip2 writes them); bits past the end read as zero.
std::uint64_t ReadBits(std::span<const std::uint8_t> data, std::uint64_t bit, unsigned count);

class Bzip2BlockScanner {
public:
    struct Mark {
        std::uint64_t bit = 0;     // where the magic begins
        bool endOfStream = false;  // the end-of-stream magic, not a block's
    };

    explicit Bzip2BlockScanner(std::span<const std::uint8_t> data) : m_data(data) {}

    // The first candidate whose whole magic lies in the data and begins at or
    // after `fromBit`; nothing when there is none.
    std::optional<Mark> Next(std::uint64_t fromBit) const;

private:
    std::span<const std::uint8_t> m_data;
};

}  // namespace zarn
