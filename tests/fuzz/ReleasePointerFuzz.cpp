// The release pointer parser fed arbitrary text: whatever it accepts is
// written back byte for byte (one spelling per pointer), and a refusal names
// its reason.
#include <cstdint>
#include <string_view>

#include "release/ReleasePointer.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PointerParse parsed = ParseReleasePointer(text);
    if (!parsed.pointer) {
        FUZZ_CHECK(parsed.error != PointerError::None);
        return 0;
    }
    FUZZ_CHECK(parsed.error == PointerError::None && parsed.pointer->release >= 1);
    const auto written = WriteReleasePointer(*parsed.pointer);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(*written == text);
    return 0;
}
