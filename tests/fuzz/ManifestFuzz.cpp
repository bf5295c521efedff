// The manifest parser fed arbitrary text. The format has one spelling for each
// manifest, so whatever it accepts must be written back byte for byte, and a
// refusal must name a reason and (past the size check) a line that exists.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/Manifest.h"
#include "files/ServerPath.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ManifestParse parsed = ParseManifest(text);
    if (!parsed.manifest) {
        FUZZ_CHECK(parsed.error != ManifestError::None);
        FUZZ_CHECK(parsed.line >= 1 || parsed.error == ManifestError::TooLarge);
        FUZZ_CHECK(parsed.line <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        return 0;
    }
    FUZZ_CHECK(parsed.error == ManifestError::None);
    FUZZ_CHECK(parsed.manifest->release >= 1);
    for (const ManifestEntry& entry : parsed.manifest->files) FUZZ_CHECK(IsSafeServerPath(entry.path));
    const auto written = WriteManifest(*parsed.manifest);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(*written == text);
    return 0;
}
