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

#include <cstddef>
#include <cstdint>
#include <span>

#include "update/ArrivingData.h"
#include "update/TaskPool.h"
#include "update/UnpackBzip2.h"

namespace zarn {

// Same contract as UnpackBzip2 (pieces of at most kUnpackBlockSize, never more
// than `expectedSize` in all, data after the stream's end ignored), decoding
// the blocks on `pool` while the caller's thread hands them on. Data that does
// not start like a bzip2 stream goes to UnpackBzip2.
UnpackResult UnpackBzip2Parallel(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                                 std::uint32_t expectedSum, const UnpackOutput& output, TaskPool& pool);
// The same for data that may still be arriving: blocks are decoded as soon as
// the data shows where they end. Abandoned when the data stops arriving.
UnpackResult UnpackBzip2Parallel(const ArrivingData& source, std::uint32_t expectedSize, std::uint32_t expectedSum,
                                 const UnpackOutput& output, TaskPool& pool);
// The same on a pool of `threads` threads of its own.
UnpackResult UnpackBzip2Parallel(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                                 std::uint32_t expectedSum, const UnpackOutput& output, unsigned threads);

// Whether packed data of this size holds enough blocks for the pool to pay
// (a block of text packs to 150-250 kB).
bool WorthSharing(std::size_t packedSize);

// What the installer calls: `pool` for data worth sharing, UnpackBzip2 on the
// caller's thread for small files, a single core or no pool.
UnpackResult UnpackBzip2OnPool(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                               std::uint32_t expectedSum, const UnpackOutput& output, TaskPool* pool);

}  // namespace zarn
