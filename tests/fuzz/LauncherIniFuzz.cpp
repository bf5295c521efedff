// launcher.ini as a player may write it, any bytes: the reader takes the
// value of [download] limit_rate, and the rate parser reads it. A value never
// carries the line's end or surrounding blanks; a parsed rate is positive,
// below 1 TiB/s, and reads back the same written as plain digits.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/DownloadSettings.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> value = zarn::IniValue(text, "download", "limit_rate");
    if (value) {
        FUZZ_CHECK(value->find('\n') == std::string::npos);
        FUZZ_CHECK(value->empty() || (!std::isspace(static_cast<unsigned char>(value->front())) &&
                                      !std::isspace(static_cast<unsigned char>(value->back()))));
    }
    for (const std::string_view candidate : {text, std::string_view(value ? *value : std::string_view{})}) {
        const std::optional<std::uint64_t> rate = zarn::ParseByteRate(candidate);
        if (!rate) continue;
        FUZZ_CHECK(*rate > 0 && *rate < (std::uint64_t{1} << 40));
        FUZZ_CHECK(zarn::ParseByteRate(std::to_string(*rate)) == rate);
    }
    return 0;
}
