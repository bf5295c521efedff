// The parser of the record of installed files (read from beside Game on every
// signed commit, so outside input) fed arbitrary text. One spelling for each
// record: whatever it accepts must be written back byte for byte, and a
// refusal must name a reason and (past the size check) a line that exists.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "files/InstalledFiles.h"
#include "files/ServerPath.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const InstalledFilesParse parsed = ParseInstalledFiles(text);
    if (!parsed.installed) {
        FUZZ_CHECK(parsed.error != InstalledFilesError::None);
        FUZZ_CHECK(parsed.line >= 1 || parsed.error == InstalledFilesError::TooLarge);
        FUZZ_CHECK(parsed.line <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        return 0;
    }
    FUZZ_CHECK(parsed.error == InstalledFilesError::None);
    FUZZ_CHECK(parsed.installed->release >= 1);
    std::unordered_set<std::u16string> folded;
    for (const ManifestEntry& entry : parsed.installed->files) {
        FUZZ_CHECK(IsSafeServerPath(entry.path));
        FUZZ_CHECK(folded.insert(FoldedPath(entry.path)).second);
    }
    const auto written = WriteInstalledFiles(*parsed.installed);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(*written == text);
    return 0;
}
