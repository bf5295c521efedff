// A chunk's stored form decodes back only to exactly the size its index entry
// gives. The frame is fixed (made by the zstd program), so the launcher's
// decoder is checked on every build, the Windows one with zstd's decoder alone.
#include "release/ChunkCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// `zstd -19 --no-check` of kPlainText repeated kRepeats times: one frame, the
// plain size in its header.
constexpr std::string_view kPlainText = "the quick brown fox jumps over zarn ";
constexpr std::uint32_t kRepeats = 3000;
constexpr auto kPlainSize = static_cast<std::uint32_t>(kPlainText.size() * kRepeats);
const std::vector<std::uint8_t> kStored = {0x28, 0xb5, 0x2f, 0xfd, 0xa0, 0xe0, 0xa5, 0x01, 0x00, 0x75, 0x01, 0x00,
                                           0x44, 0x02, 0x74, 0x68, 0x65, 0x20, 0x71, 0x75, 0x69, 0x63, 0x6b, 0x20,
                                           0x62, 0x72, 0x6f, 0x77, 0x6e, 0x20, 0x66, 0x6f, 0x78, 0x20, 0x6a, 0x75,
                                           0x6d, 0x70, 0x73, 0x20, 0x6f, 0x76, 0x65, 0x72, 0x20, 0x7a, 0x61, 0x72,
                                           0x6e, 0x20, 0x01, 0x00, 0xcc, 0x2d, 0x3d, 0xb9, 0x7a, 0x02};

std::vector<std::uint8_t> Plain() {
    std::vector<std::uint8_t> plain;
    for (std::uint32_t i = 0; i < kRepeats; ++i) plain.insert(plain.end(), kPlainText.begin(), kPlainText.end());
    return plain;
}

TEST(ChunkCodecTest, StoredChunkDecodesOnlyToItsExactSize) {
    EXPECT_EQ(DecodeChunk(kStored, kPlainSize), Plain());

    EXPECT_FALSE(DecodeChunk(kStored, kPlainSize - 1)) << "the index says fewer bytes";
    EXPECT_FALSE(DecodeChunk(kStored, kPlainSize + 1)) << "the index says more bytes";
    EXPECT_FALSE(DecodeChunk(std::span(kStored).first(kStored.size() - 1), kPlainSize)) << "truncated";
    auto twice = kStored;
    twice.insert(twice.end(), kStored.begin(), kStored.end());
    EXPECT_FALSE(DecodeChunk(twice, kPlainSize)) << "a second frame after the first";
    auto trailing = kStored;
    trailing.push_back(0);
    EXPECT_FALSE(DecodeChunk(trailing, kPlainSize)) << "a byte after the frame";
    for (const std::size_t at : {std::size_t{4}, kStored.size() / 2, kStored.size() - 2}) {
        auto damaged = kStored;
        damaged[at] ^= 0xff;
        const auto decoded = DecodeChunk(damaged, kPlainSize);
        EXPECT_TRUE(!decoded || *decoded != Plain()) << "damage at " << at << " goes unnoticed only to the hash check";
    }
    EXPECT_FALSE(DecodeChunk({}, 0));
}

}  // namespace
}  // namespace zarn
