// Streams bzip2 data out to a consumer piece by piece, so memory never grows
// with the unpacked size, and checks the result against the server's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace zarn {

enum class UnpackResult {
    Ok,            // exactly `expectedSize` bytes with byte sum `expectedSum`
    Corrupt,       // not a valid bzip2 stream, or cut short
    TooLong,       // the data unpacks to more than `expectedSize` bytes (stopped there)
    Mismatch,      // unpacked completely, but the size or byte sum differ
    OutputFailed,  // the consumer refused a piece
    Abandoned      // the packed data stopped arriving before the stream's end (the download ended first)
};

// The consumer gets pieces of at most this many bytes: the most memory the
// unpacking holds beyond the decoder's own state.
inline constexpr std::size_t kUnpackBlockSize = 256 * 1024;

// Consumer of unpacked pieces; false stops the unpacking with OutputFailed.
using UnpackOutput = std::function<bool(std::span<const std::uint8_t>)>;

// Unpacks one bzip2 stream from `packed` (data after the stream's end is
// ignored). Never hands the consumer more than `expectedSize` bytes in all.
UnpackResult UnpackBzip2(std::span<const std::uint8_t> packed, std::uint32_t expectedSize, std::uint32_t expectedSum,
                         const UnpackOutput& output);

}  // namespace zarn
