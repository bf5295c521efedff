/*
 * Each table row pairs a packed stream with the size and byte sum listed for it, and UnpackBzip2
 * must return the row's result. The helpers build reproducible data, compress it with the real
 * library and then damage copies of the stream. One loop runs every row through a consumer that
 * collects the pieces. Besides the result, it checks that no piece is empty or above
 * kUnpackBlockSize, and that even a failed unpack hands on only a true prefix within the listed
 * size.
 */
#include "update/UnpackBzip2.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <stdexcept>
#include <vector>

#include "files/ByteSum.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

using test::ByteSumOf;

using Bytes = std::vector<std::uint8_t>;

// Half repetitive text, half noise: unpacks through several decoder blocks
// without making the compressed form trivially small.
Bytes GameLikeData(std::size_t size) {
    // Seeding with the size makes each length give the same bytes on every run, so a failing row
    // can be repeated.
    std::mt19937 random(static_cast<std::uint32_t>(size));
    Bytes data(size);
    const char text[] = "mesh vertex normal texture weight ";
    // Stretches of 4096 bytes alternate: 0 to 4095 are text, 4096 to 8191 noise. The text has 34
    // characters, so i % 34 never reaches its terminating zero.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = (i / 4096) % 2 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(text[i % 34]);
    return data;
}

Bytes Compress(const Bytes& data) {
    Bytes packed(data.size() + data.size() / 100 + 600);
    // Goes in as the room available and comes back as the bytes written.
    auto length = static_cast<unsigned int>(packed.size());
    char none = 0;  // the library refuses a null source even for no bytes
    char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &length, source,
                                                static_cast<unsigned int>(data.size()), 9, 0, 0);
    if (status != BZ_OK) throw std::runtime_error("compression failed");
    // Without this cut, zero padding would follow the stream, and the row that removes the last 3
    // bytes would lose only padding.
    packed.resize(length);
    return packed;
}

// Works on its own copy, so the shared packed stream stays whole for other rows. A keep above the
// size would pad with zeros instead of cutting.
Bytes Truncated(Bytes packed, std::size_t keep) {
    packed.resize(keep);
    return packed;
}

Bytes WithByteFlipped(Bytes packed, std::size_t at) {
    // XOR with a nonzero value is certain to change the byte; the index must lie inside the
    // stream.
    packed[at] ^= 0x55;
    return packed;
}

Bytes WithTrailing(Bytes packed) {
    for (char c : std::string("not part of the stream")) packed.push_back(static_cast<std::uint8_t>(c));
    return packed;
}

struct Case {
    const char* what;
    Bytes data;  // what the packed stream should give
    Bytes packed;
    // The listed size and sum are what the unpacker is told, and disagree with data on purpose in
    // some rows.
    std::uint32_t expectedSize;
    std::uint32_t expectedSum;
    bool consumerRefuses;
    UnpackResult result;
};

std::vector<Case> Cases() {
    const Bytes empty;
    const Bytes one{0xA7};
    const Bytes block = GameLikeData(kUnpackBlockSize * 2);
    const Bytes large = GameLikeData(kUnpackBlockSize * 3 + 12345);
    const Bytes small = GameLikeData(50000);
    const Bytes packedSmall = Compress(small);
    const Bytes packedLarge = Compress(large);
    const auto ok = UnpackResult::Ok;
    return {
        {"empty stream, size 0", empty, Compress(empty), 0, 0, false, ok},
        {"one byte", one, Compress(one), 1, 0xA7, false, ok},
        {"exact multiple of the block", block, Compress(block), kUnpackBlockSize * 2, ByteSumOf(block), false, ok},
        {"several blocks and a bit", large, packedLarge, static_cast<std::uint32_t>(large.size()), ByteSumOf(large),
         false, ok},
        {"garbage after the stream end", small, WithTrailing(packedSmall), 50000, ByteSumOf(small), false, ok},
        {"no data at all", small, {}, 50000, ByteSumOf(small), false, UnpackResult::Corrupt},
        {"cut in the middle", small, Truncated(packedSmall, packedSmall.size() / 2), 50000, ByteSumOf(small), false,
         UnpackResult::Corrupt},
        {"end marker cut off", small, Truncated(packedSmall, packedSmall.size() - 3), 50000, ByteSumOf(small), false,
         UnpackResult::Corrupt},
        {"bad magic", small, WithByteFlipped(packedSmall, 0), 50000, ByteSumOf(small), false, UnpackResult::Corrupt},
        {"corrupt byte inside", small, WithByteFlipped(packedSmall, packedSmall.size() / 2), 50000, ByteSumOf(small),
         false, UnpackResult::Corrupt},
        {"not bzip2", small, Bytes(small.begin(), small.begin() + 100), 100, 0, false, UnpackResult::Corrupt},
        {"one byte longer than listed", small, packedSmall, 49999, ByteSumOf(small), false, UnpackResult::TooLong},
        {"listed as empty", small, packedSmall, 0, 0, false, UnpackResult::TooLong},
        {"blocks beyond the listed size", large, packedLarge, kUnpackBlockSize + 1, ByteSumOf(large), false,
         UnpackResult::TooLong},
        {"shorter than listed", small, packedSmall, 50001, ByteSumOf(small), false, UnpackResult::Mismatch},
        {"listed with an absurd size", small, packedSmall, 0xFFFFFFFFu, ByteSumOf(small), false,
         UnpackResult::Mismatch},
        {"byte sum differs", small, packedSmall, 50000, ByteSumOf(small) + 1, false, UnpackResult::Mismatch},
        {"consumer refuses", small, packedSmall, 50000, ByteSumOf(small), true, UnpackResult::OutputFailed},
    };
}

TEST(UnpackBzip2Test, UnpacksOnlyExactlyTheListedFile) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        Bytes out;
        std::size_t largestPiece = 0;
        const UnpackResult result =
            UnpackBzip2(c.packed, c.expectedSize, c.expectedSum, [&](std::span<const std::uint8_t> piece) {
                EXPECT_FALSE(piece.empty());
                largestPiece = std::max(largestPiece, piece.size());
                out.insert(out.end(), piece.begin(), piece.end());
                // The piece is stored before the refusal, so the prefix checks below cover it too.
                return !c.consumerRefuses;
            });
        EXPECT_EQ(result, c.result);
        // Holds for TooLong as well: with 49999 listed for 50000 bytes, the extra byte must not
        // reach the consumer, and with 0 listed nothing may.
        EXPECT_LE(out.size(), c.expectedSize);
        EXPECT_LE(largestPiece, kUnpackBlockSize);
        // Whatever was handed on is the true beginning of the file.
        ASSERT_LE(out.size(), c.data.size());
        // This form of std::equal has no end for the second range, so the size assertion before it
        // prevents reading past data.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), c.data.begin()));
        if (result == UnpackResult::Ok) {
            EXPECT_EQ(out, c.data);
        }
    }
}

}  // namespace
}  // namespace zarn
