// A chunk's stored form decodes back only to exactly the size its index entry gives.
#include "release/ChunkCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

TEST(ChunkCodecTest, StoredChunkDecodesOnlyToItsExactSize) {
    const std::string text(100000, 'z');
    const std::vector<std::uint8_t> plain(text.begin(), text.end());
    const auto stored = EncodeChunk(plain, 3);
    ASSERT_TRUE(stored);
    EXPECT_LT(stored->size(), plain.size() / 100);
    EXPECT_EQ(DecodeChunk(*stored, 100000), plain);

    EXPECT_FALSE(DecodeChunk(*stored, 99999)) << "the index says fewer bytes";
    EXPECT_FALSE(DecodeChunk(*stored, 100001)) << "the index says more bytes";
    EXPECT_FALSE(DecodeChunk(std::span(*stored).first(stored->size() - 1), 100000)) << "truncated";
    auto twice = *stored;
    twice.insert(twice.end(), stored->begin(), stored->end());
    EXPECT_FALSE(DecodeChunk(twice, 100000)) << "a second frame after the first";
    auto damaged = *stored;
    damaged[damaged.size() / 2] ^= 0xff;
    const auto decoded = DecodeChunk(damaged, 100000);
    EXPECT_TRUE(!decoded || *decoded != plain) << "damage goes unnoticed only to the chunk's hash check";
    EXPECT_FALSE(DecodeChunk({}, 0));
}

}  // namespace
}  // namespace zarn
