// The byte ranges a launcher asks for to fetch a set of chunks out of their
// packs: each run of chunks that lie one right after another in one pack is
// fetched with as few requests as kMaxRangeBytes allows. The publisher counts
// them for its download figures; the launcher makes them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "release/ReleaseIndex.h"

namespace zarn {

// The most bytes one request asks for. Long enough that a request costs little
// beyond its bytes (2 MiB take 168 ms at 100 Mbit/s, against a round trip of
// tens of ms), short enough that a request lost halfway costs little to fetch
// again and that 8 requests in flight stay within the 16 MiB a launcher's stream
// of requests may hold. A chunk stored larger than this (only at an average
// chunk above 512 KiB) is a request of its own, whole.
inline constexpr std::uint64_t kMaxRangeBytes = 2 * 1024 * 1024;

struct PackRange {
    std::uint32_t pack = 0;    // an index into ReleaseIndex::packs
    std::uint64_t offset = 0;  // where the range begins in the pack
    std::uint64_t size = 0;    // its bytes: the stored forms of its chunks, one after another
    std::size_t chunks = 0;    // how many chunks it holds
    bool operator==(const PackRange&) const = default;
};

// The ranges that fetch `chunks` (in any order; a chunk named twice is fetched
// once), in the order of their pack and offset: consecutive chunks of one pack
// share a range while it stays within kMaxRangeBytes.
std::vector<PackRange> PackRanges(std::span<const IndexedChunk> chunks);

}  // namespace zarn
