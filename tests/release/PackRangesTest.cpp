// The requests that fetch chunks out of packs: runs of consecutive chunks of
// one pack share a request up to kMaxRangeBytes, and nothing else does.
#include "release/PackRanges.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Runs PackRanges over a table of chunk lists and compares the requests it returns, field by field
// and in order. Stored builds a chunk from its place in a pack, with a plain size fixed at 1, so
// the expected lengths can come only from stored sizes. Chunks share the digest of zeros unless a
// name is given, so the expected counts also show that chunks with equal digests at different
// offsets are not merged.
IndexedChunk Stored(std::uint32_t pack, std::uint64_t offset, std::uint64_t stored, std::uint8_t name = 0) {
    IndexedChunk chunk{{}, 1, static_cast<std::uint32_t>(stored), pack, offset};
    chunk.sha256.fill(name);
    return chunk;
}

TEST(PackRangesTest, ConsecutiveChunksOfOnePackShareARequestWithinTheLimit) {
    // The cases rest on a limit of 2 MiB: two chunks of 1 MiB still share a request, and one more
    // byte splits them.
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const struct {
        const char* what;
        std::vector<IndexedChunk> chunks;
        // Each range reads as pack, offset, length and number of chunks: {0, 0, 350, 3} covers
        // stored sizes 100, 200 and 50.
        std::vector<PackRange> ranges;
    } cases[] = {
        {"none", {}, {}},
        {"a run, given out of order", {Stored(0, 300, 50), Stored(0, 0, 100), Stored(0, 100, 200)}, {{0, 0, 350, 3}}},
        {"a gap ends a run", {Stored(0, 0, 100), Stored(0, 101, 10)}, {{0, 0, 100, 1}, {0, 101, 10, 1}}},
        {"so does the next pack, at an offset that would follow",
         {Stored(0, 0, 100), Stored(1, 100, 10)},
         {{0, 0, 100, 1}, {1, 100, 10, 1}}},
        {"exactly the limit is one request", {Stored(2, 0, kMiB), Stored(2, kMiB, kMiB)}, {{2, 0, 2 * kMiB, 2}}},
        {"one byte more is two",
         {Stored(2, 0, kMiB), Stored(2, kMiB, kMiB + 1)},
         {{2, 0, kMiB, 1}, {2, kMiB, kMiB + 1, 1}}},
        {"a run is cut where the next chunk would pass the limit",
         {Stored(0, 0, kMiB), Stored(0, kMiB, kMiB / 2), Stored(0, 3 * kMiB / 2, kMiB), Stored(0, 5 * kMiB / 2, 10)},
         {{0, 0, 3 * kMiB / 2, 2}, {0, 3 * kMiB / 2, kMiB + 10, 2}}},
        {"a chunk above the limit is a request of its own, whole",
         {Stored(0, 0, 10), Stored(0, 10, 3 * kMiB), Stored(0, 10 + 3 * kMiB, 10)},
         {{0, 0, 10, 1}, {0, 10, 3 * kMiB, 1}, {0, 10 + 3 * kMiB, 10, 1}}},
        {"a chunk named twice is fetched once",
         {Stored(0, 0, 100, 1), Stored(0, 100, 100, 2), Stored(0, 0, 100, 1)},
         {{0, 0, 200, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PackRanges(c.chunks), c.ranges);
    }
}

}  // namespace
}  // namespace zarn
