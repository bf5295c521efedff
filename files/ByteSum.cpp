#include "files/ByteSum.h"

namespace zarn {

std::uint32_t AddBytes(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

}  // namespace zarn
