/*
 * Sorts pointers to the chunks by pack and offset, drops repeats of a place, then walks them once,
 * growing the last range or opening a new one; the caller's chunks are neither copied nor
 * reordered.
 */
#include "release/PackRanges.h"

#include <algorithm>

namespace zarn {

std::vector<PackRange> PackRanges(std::span<const IndexedChunk> chunks) {
    std::vector<const IndexedChunk*> places;
    places.reserve(chunks.size());
    for (const IndexedChunk& chunk : chunks) places.push_back(&chunk);
    const auto before = [](const IndexedChunk* a, const IndexedChunk* b) {
        return a->pack != b->pack ? a->pack < b->pack : a->offset < b->offset;
    };
    const auto samePlace = [](const IndexedChunk* a, const IndexedChunk* b) {
        return a->pack == b->pack && a->offset == b->offset;
    };
    std::sort(places.begin(), places.end(), before);
    places.erase(std::unique(places.begin(), places.end(), samePlace), places.end());

    std::vector<PackRange> ranges;
    for (const IndexedChunk* chunk : places) {
        PackRange* last = ranges.empty() ? nullptr : &ranges.back();
        // A gap, another pack or too many bytes opens a new range: chunks of 1, 1 and 1 MiB in a
        // row give ranges of 2 and 1 MiB.
        if (last && last->pack == chunk->pack && last->offset + last->size == chunk->offset &&
            last->size + chunk->stored <= kMaxRangeBytes) {
            last->size += chunk->stored;
            ++last->chunks;
        } else {
            ranges.push_back({chunk->pack, chunk->offset, chunk->stored, 1});
        }
    }
    return ranges;
}

}  // namespace zarn
