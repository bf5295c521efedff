// Content-defined chunking: cuts a byte stream where its content says, not at
// fixed offsets, so that an insertion or a deletion moves only the cuts near it
// and every chunk away from the change keeps its bytes (and so its name).
//
// A gear hash rolls over the bytes (h = 2h + gear[byte]: each byte leaves it
// after 64 more), and a chunk ends where the hash's top bits are all zero. As
// in FastCDC, no cut comes before the minimum size, a cut is harder to reach
// below the average (two more bits must be zero) and easier above it (two
// fewer), which keeps the sizes close to the average, and the maximum forces
// one. The hash starts afresh with every chunk, so a cut depends only on the
// bytes since the previous one: once two streams cut at the same content, they
// cut alike from there on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarn {

struct ChunkerParams {
    std::uint32_t minSize = 0;
    std::uint32_t averageSize = 0;  // a power of two
    std::uint32_t maxSize = 0;
    bool operator==(const ChunkerParams&) const = default;
};

// The average chunk size releases are cut at (min 64 KiB, max 1 MiB), which the
// launcher also cuts its local files at to find chunks it already has.
// Measured by scripts/bench-release: 64 KiB inserted into a 100 MiB file, or
// 10 KiB changed in it, cost a launcher one new chunk of 136 / 214 KiB stored
// at 256 KiB, against 775 / 793 KiB at 1 MiB and 3 to 5 requests at 64 KiB
// (whose index is also 60 % larger, and which compresses 1 % worse).
inline constexpr std::uint32_t kReleaseAverageChunk = 256 * 1024;

// The largest chunk any release holds; the launcher can refuse larger ones unread.
inline constexpr std::uint32_t kMaxChunkSize = 16 * 1024 * 1024;

// Nothing unless 64 <= min < average < max <= kMaxChunkSize and the average is
// a power of two.
std::optional<ChunkerParams> MakeChunkerParams(std::uint32_t minSize, std::uint32_t averageSize, std::uint32_t maxSize);
// min = average / 4, max = average * 4.
std::optional<ChunkerParams> ChunkerParamsForAverage(std::uint32_t averageSize);

// Fed a stream in pieces of any size, gives the same cuts as fed it whole.
class ContentChunker {
public:
    explicit ContentChunker(const ChunkerParams& params);

    // Appends to `ends` the stream offset just past every chunk that ends in
    // `data` (the offsets count from the start of the stream).
    void Add(std::span<const std::uint8_t> data, std::vector<std::uint64_t>& ends);
    // The end of the last chunk, when bytes remain after the last cut; the
    // chunker then starts a new stream.
    std::optional<std::uint64_t> Finish();

private:
    std::uint64_t m_hardMask;  // below the average size
    std::uint64_t m_easyMask;  // from the average size on
    ChunkerParams m_params;
    std::uint64_t m_hash = 0;
    std::uint64_t m_chunkStart = 0;  // stream offset of the current chunk
    std::uint64_t m_length = 0;      // bytes of the current chunk so far
};

// The chunk ends of a whole buffer: ascending, the last one data.size() (none
// for an empty buffer).
std::vector<std::uint64_t> ChunkEnds(std::span<const std::uint8_t> data, const ChunkerParams& params);

}  // namespace zarn
