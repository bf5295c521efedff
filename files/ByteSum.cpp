#include "files/ByteSum.h"

namespace zarn {
namespace {

// The bytes are added column-wise into 16 narrow lanes, a shape the compiler
// turns into a few wide vector additions per 16 bytes; one lane can take 257
// bytes (257 * 255 = 65535) before it would overflow, so each block of at most
// 257 rows is folded into the 32-bit sum before the lanes start again.
constexpr std::size_t kLanes = 16;
constexpr std::size_t kMaxRows = 257;

std::uint32_t SumRows(const std::uint8_t* data, std::size_t rows) {
    std::uint16_t lanes[kLanes] = {};
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = data + r * kLanes;
        for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = static_cast<std::uint16_t>(lanes[j] + row[j]);
    }
    std::uint32_t block = 0;
    for (std::size_t j = 0; j < kLanes; ++j) block += lanes[j];
    return block;
}

}  // namespace

std::uint32_t AddBytes(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
    while (size >= kLanes) {
        const std::size_t rows = size / kLanes < kMaxRows ? size / kLanes : kMaxRows;
        sum += SumRows(data, rows);
        data += rows * kLanes;
        size -= rows * kLanes;
    }
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

}  // namespace zarn
