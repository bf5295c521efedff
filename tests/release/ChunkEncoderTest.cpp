// The publisher's encoder makes what the launcher's decoder reads back: one
// frame that names its plain size, at the levels releases use.
#include "release/ChunkEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "release/ChunkCodec.h"

namespace zarn {
namespace {

TEST(ChunkEncoderTest, StoredChunkDecodesBackToThePlainBytes) {
    const std::string text(100000, 'z');
    const std::vector<std::uint8_t> repetitive(text.begin(), text.end());
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(70000);
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
    for (const int level : {1, 3, kDefaultChunkLevel}) {
        for (const auto& plain : {repetitive, noise, std::vector<std::uint8_t>{42}}) {
            const auto stored = EncodeChunk(plain, level);
            ASSERT_TRUE(stored) << level;
            EXPECT_EQ(DecodeChunk(*stored, static_cast<std::uint32_t>(plain.size())), plain) << level;
            EXPECT_FALSE(DecodeChunk(*stored, static_cast<std::uint32_t>(plain.size()) + 1)) << level;
        }
        EXPECT_LT(EncodeChunk(repetitive, level)->size(), repetitive.size() / 100) << level;
    }
}

}  // namespace
}  // namespace zarn
