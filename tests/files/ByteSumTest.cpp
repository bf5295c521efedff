/*
 * Checks AddBytes, which adds a run of bytes to a running 32-bit sum. PlainSum, one addition per
 * byte, gives the expected value for random data, while the extreme cases compare with sums worked
 * out by hand. The last test feeds each result back in as the next starting sum, so data taken in
 * pieces must end at the same value as one call.
 */
#include "files/ByteSum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace zarn {
namespace {

std::uint32_t PlainSum(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

TEST(ByteSumTest, MatchesAPlainLoopForEveryLengthAndAlignment) {
    std::mt19937 random(42);
    std::vector<std::uint8_t> data(20000);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    // Lengths around the block sizes, starting at every offset within a vector.
    for (std::size_t offset = 0; offset < 17; ++offset) {
        // The furthest read ends at 16 + 19980 = 19996, inside the 20000 bytes.
        for (std::size_t size : {0, 1, 15, 16, 17, 255, 4095, 4096, 4097, 4111, 4112, 4113, 12345, 19980}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " size " << size);
            EXPECT_EQ(AddBytes(7, data.data() + offset, size), PlainSum(7, data.data() + offset, size));
        }
    }
}

TEST(ByteSumTest, AllOnesCannotOverflowTheLanes) {
    // 255 everywhere is the worst case for narrow intermediate sums.
    const std::vector<std::uint8_t> data(100003, 0xFF);
    EXPECT_EQ(AddBytes(0, data.data(), data.size()), 100003u * 255u);
}

TEST(ByteSumTest, WrapsModulo2To32) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // 97 + 98 + 99 is 294, and adding that to 2^32 - 1 wraps to 293.
    EXPECT_EQ(AddBytes(0xFFFFFFFFu, abc, 3), 293u);
    // 16843010 bytes of 255 make 2^32 + 254.
    const std::vector<std::uint8_t> data(16843010, 0xFF);
    EXPECT_EQ(AddBytes(0, data.data(), data.size()), 254u);
}

TEST(ByteSumTest, PiecesGiveTheSameSumAsTheWhole) {
    std::mt19937 random(3);
    std::vector<std::uint8_t> data(70001);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    const std::uint32_t whole = AddBytes(0, data.data(), data.size());
    std::uint32_t pieces = 0;
    // Steps run 1, 4, 13, 40, 121 and so on, up to 4099 at most; the + 1 keeps a step from being
    // 0, which would loop forever.
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 4099 + 1)
        pieces = AddBytes(pieces, data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace zarn
