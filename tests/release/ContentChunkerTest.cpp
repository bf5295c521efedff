// The chunker on random data: sizes within bounds and near the average, the
// same cuts fed in pieces, and an insertion that changes only the chunks around it.
#include "release/ContentChunker.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace zarn {
namespace {

// Makes repeatable pseudo-random input and checks where the chunker cuts it, both through
// ChunkEnds in one call and through ContentChunker fed piece by piece. Cuts are exclusive end
// offsets in ascending order, so a chunk's size is its end minus the previous end, starting from
// 0. The fixed seeds give the same bytes on every run, so the statistical bounds cannot fail by
// chance.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// value() throws if the average is refused, and as this is a namespace-scope constant that would
// happen before any test runs.
const ChunkerParams kParams = ChunkerParamsForAverage(8 * 1024).value();

TEST(ContentChunkerTest, ParamsMustBeOrderedWithAPowerOfTwoAverage) {
    // The tightest accepted set: the smallest minimum, the next power of two as the average, and a
    // maximum just one above it.
    EXPECT_TRUE(MakeChunkerParams(64, 128, 129));
    EXPECT_FALSE(MakeChunkerParams(63, 128, 1024)) << "min below 64";
    EXPECT_FALSE(MakeChunkerParams(128, 128, 1024)) << "min not below average";
    EXPECT_FALSE(MakeChunkerParams(64, 96, 1024)) << "average not a power of two";
    EXPECT_FALSE(MakeChunkerParams(64, 1024, 1024)) << "max not above average";
    EXPECT_FALSE(MakeChunkerParams(64, 1024, kMaxChunkSize + 1)) << "max too large";
    EXPECT_FALSE(ChunkerParamsForAverage(kMaxChunkSize / 2));
}

TEST(ContentChunkerTest, ChunksCoverTheInputWithinBoundsNearTheAverage) {
    const auto data = RandomBytes(4 << 20, 1);
    const auto ends = ChunkEnds(data, kParams);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), data.size());
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::uint64_t size = ends[i] - start;
        EXPECT_LE(size, kParams.maxSize);
        // The last chunk is exempt from the minimum because it ends where the data ends, however
        // little is left.
        if (i + 1 < ends.size()) {
            EXPECT_GE(size, kParams.minSize);
        }
        start = ends[i];
    }
    const double average = static_cast<double>(data.size()) / static_cast<double>(ends.size());
    // 4 MiB at an average of 8 KiB would be 512 chunks; these two bounds accept from 342 to 731.
    EXPECT_GT(average, kParams.averageSize * 0.7);
    EXPECT_LT(average, kParams.averageSize * 1.5);

    EXPECT_TRUE(ChunkEnds({}, kParams).empty());
    const std::vector<std::uint8_t> zeros(100 * 1024, 0);  // no content to cut at: the maximum cuts
    // This needs maxSize to be no more than the 102400 zero bytes, or the first chunk would end
    // with the input instead.
    EXPECT_EQ(ChunkEnds(zeros, kParams).front(), kParams.maxSize);
}

TEST(ContentChunkerTest, PiecesGiveTheSameCutsAsTheWhole) {
    const auto data = RandomBytes(1 << 20, 2);
    const auto whole = ChunkEnds(data, kParams);
    // Single bytes, one less than the smallest allowed minimum, a block size, and a size that does
    // not divide the input: 100001 leaves a last piece of 48566 bytes, which the min below cuts to
    // fit.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{4096}, std::size_t{100001}}) {
        ContentChunker chunker(kParams);
        std::vector<std::uint64_t> ends;
        for (std::size_t at = 0; at < data.size(); at += piece)
            chunker.Add(std::span(data).subspan(at, std::min(piece, data.size() - at)), ends);
        // Add only reports cuts it has reached. Finish supplies the end of the chunk still open,
        // without which the list would stop short of the data's end.
        if (const auto last = chunker.Finish()) ends.push_back(*last);
        EXPECT_EQ(ends, whole) << "pieces of " << piece;
    }
}

TEST(ContentChunkerTest, AnInsertionChangesOnlyTheChunksAroundIt) {
    const auto data = RandomBytes(4 << 20, 3);
    auto changed = data;
    const auto inserted = RandomBytes(5000, 4);
    changed.insert(changed.begin() + 2'000'000, inserted.begin(), inserted.end());

    // Chunks as (start, size) of their content, positions after the insertion shifted back.
    auto chunks = [](const std::vector<std::uint8_t>& bytes, std::size_t shiftFrom, std::size_t shift) {
        std::set<std::pair<std::uint64_t, std::uint64_t>> set;
        std::uint64_t start = 0;
        for (const std::uint64_t end : ChunkEnds(bytes, kParams)) {
            // A chunk starting at 2,010,000 in the changed data is recorded at 2,005,000, its
            // place before the insertion. Chunks starting earlier keep their offset.
            const std::uint64_t at = start >= shiftFrom ? start - shift : start;
            set.insert({at, end - start});
            start = end;
        }
        return set;
    };
    // No chunk starts at data.size(), so the unchanged data is never shifted.
    const auto before = chunks(data, data.size(), 0);
    const auto after = chunks(changed, 2'000'000 + inserted.size(), inserted.size());
    std::size_t lost = 0;
    // The comparison adds 1 for each old chunk with no equal start and size after the insertion.
    // At least the one around offset 2,000,000 is lost; the small upper limit demands that the
    // cuts soon fall in the old places again.
    for (const auto& chunk : before) lost += after.count(chunk) == 0;
    EXPECT_GE(lost, 1u);
    EXPECT_LE(lost, 3u) << "of " << before.size() << " chunks";
}

}  // namespace
}  // namespace zarn
