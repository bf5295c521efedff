// The release index parser fed arbitrary text. The format has one spelling for
// each index, so whatever it accepts must be written back byte for byte, and a
// refusal must name a reason and (past the size check) a line that exists or
// the one a missing line would have been.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/ServerPath.h"
#include "release/ReleaseIndex.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const IndexParse parsed = ParseReleaseIndex(text);
    if (!parsed.index) {
        FUZZ_CHECK(parsed.error != IndexError::None);
        FUZZ_CHECK(parsed.line >= 1 || parsed.error == IndexError::TooLarge);
        FUZZ_CHECK(parsed.line <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        return 0;
    }
    FUZZ_CHECK(parsed.error == IndexError::None);
    for (const IndexedFile& file : parsed.index->files) {
        FUZZ_CHECK(IsSafeServerPath(file.path));
        std::uint64_t total = 0;
        for (const IndexedChunk& chunk : file.chunks) total += chunk.size;
        FUZZ_CHECK(total == file.size);
        FUZZ_CHECK(file.byteSum <= 255 * file.size);
        for (const IndexedChunk& chunk : file.chunks) {
            FUZZ_CHECK(chunk.pack < parsed.index->packs.size());
            FUZZ_CHECK(chunk.offset + chunk.stored <= parsed.index->packs[chunk.pack].size);
        }
    }
    const auto written = WriteReleaseIndex(*parsed.index);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(*written == text);
    return 0;
}
