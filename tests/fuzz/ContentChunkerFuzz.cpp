// The chunker fed arbitrary bytes with parameters and an edit taken from the
// input: its chunks cover the input exactly within the size bounds, feeding it
// in pieces changes no cut, an insertion leaves every chunk before it as it
// was, and once the edited stream cuts at the same content as the original it
// cuts alike to the end.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "release/ContentChunker.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace zarn;

void CheckCover(const std::vector<std::uint64_t>& ends, std::size_t size, const ChunkerParams& params) {
    FUZZ_CHECK(size == 0 ? ends.empty() : !ends.empty() && ends.back() == size);
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        FUZZ_CHECK(ends[i] > start);
        FUZZ_CHECK(ends[i] - start <= params.maxSize);
        FUZZ_CHECK(i + 1 == ends.size() || ends[i] - start >= params.minSize);
        start = ends[i];
    }
}

std::vector<std::uint64_t> InPieces(std::span<const std::uint8_t> data, const ChunkerParams& params,
                                    std::size_t piece) {
    ContentChunker chunker(params);
    std::vector<std::uint64_t> ends;
    for (std::size_t at = 0; at < data.size(); at += piece)
        chunker.Add(data.subspan(at, std::min(piece, data.size() - at)), ends);
    if (const auto last = chunker.Finish()) ends.push_back(*last);
    return ends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) return 0;
    // Small chunks, so that short inputs hold many: min 64 to 127, average 128
    // to 1024, max up to four times the average.
    const std::uint32_t average = 128u << (bytes[0] % 4);
    const auto params = MakeChunkerParams(64 + bytes[1] % 64, average, average + 1 + (bytes[2] * 3u * average) / 255);
    FUZZ_CHECK(params.has_value());
    const std::size_t piece = 1 + bytes[3] % 97;
    const std::span<const std::uint8_t> data(bytes + 4, size - 4);

    const auto ends = ChunkEnds(data, *params);
    CheckCover(ends, data.size(), *params);
    FUZZ_CHECK(InPieces(data, *params, piece) == ends);

    // Insert the input's first quarter at a point taken from the input.
    const std::size_t at = data.empty() ? 0 : (bytes[1] * 7919u) % (data.size() + 1);
    const auto inserted = data.first(data.size() / 4);
    std::vector<std::uint8_t> edited(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
    edited.insert(edited.end(), inserted.begin(), inserted.end());
    edited.insert(edited.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
    const auto editedEnds = ChunkEnds(edited, *params);
    CheckCover(editedEnds, edited.size(), *params);

    // Every cut the content made before the insertion point is still there.
    for (std::size_t i = 0; i + 1 < ends.size() && ends[i] <= at; ++i) {
        FUZZ_CHECK(i < editedEnds.size() && editedEnds[i] == ends[i]);
    }
    // From the first cut both make at the same content after it, all cuts agree.
    const std::uint64_t shift = inserted.size();
    for (std::size_t i = 0; i < editedEnds.size(); ++i) {
        if (editedEnds[i] < at + shift) continue;
        const auto same = std::find(ends.begin(), ends.end(), editedEnds[i] - shift);
        if (same == ends.end()) continue;
        const auto rest = static_cast<std::size_t>(ends.end() - same);
        FUZZ_CHECK(editedEnds.size() - i == rest);
        for (std::size_t k = 0; k < rest; ++k) FUZZ_CHECK(editedEnds[i + k] - shift == *(same + k));
        break;
    }
    return 0;
}
