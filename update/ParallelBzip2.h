// Unpacks one large bzip2 stream on several cores. The stream's blocks are
// coded independently: each candidate block (Bzip2BlockScanner) is decoded by
// libbz2 on a small pool of threads, as a one-block stream of its own, and the
// blocks are handed to the consumer in order. A candidate counts only when it
// decodes whole with its block CRC right and ends exactly where the next
// candidate begins; a false candidate (the magic's bits by chance inside coded
// data) is found out that way and its neighbours are joined instead. The
// stream's combined CRC, then the listed size and byte sum, are checked at the
// end, as the sequential unpacker does: anything doubtful ends in Corrupt,
// never in different bytes than UnpackBzip2 would give.
#pragma once

#include <cstdint>
#include <span>

#include "update/UnpackBzip2.h"

namespace zarn {

// Same contract as UnpackBzip2 (pieces of at most kUnpackBlockSize, never more
// than `expectedSize` in all, data after the stream's end ignored), decoding
// on `threads` pool threads while the caller's thread hands the blocks on.
// Data that does not start like a bzip2 stream goes to UnpackBzip2.
UnpackResult UnpackBzip2Parallel(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                                 std::uint32_t expectedSum, const UnpackOutput& output, unsigned threads);

// What the installer calls: the pool, sized to the usable cores, for data that
// holds more than one block; UnpackBzip2 for small files or a single core.
UnpackResult UnpackBzip2OnAllCores(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                                   std::uint32_t expectedSum, const UnpackOutput& output);

}  // namespace zarn
