/*
 * Scales a file's received bytes to a bar range that fits an int.
 */
#include "app/ProgressSpan.h"

#include <climits>

#include "update/UpdateSink.h"

namespace zarn {

ProgressSpan ProgressFor(std::uint32_t packedSize, std::int32_t chunkCount) {
    if (packedSize == 0) return {1, 1};
    std::int64_t maximum = packedSize;
    std::int64_t value = ReceivedBytes(packedSize, chunkCount);
    // 3,000,000,000 bytes become a maximum of 1,500,000,000 after one halving.
    while (maximum > INT_MAX) {
        maximum /= 2;
        value /= 2;
    }
    return {static_cast<int>(maximum), static_cast<int>(value)};
}

}  // namespace zarn
