// The rate limit's spelling and launcher.ini's small reader.
#include "app/DownloadSettings.h"

#include <gtest/gtest.h>

#include <optional>

namespace zarn {
namespace {

// A rate is a plain number or one with a unit letter in either case, where K, M and G are powers
// of 1024: 1.5m gives 1.5 * 1048576 = 1572864. The result is whole bytes, so 0.001K, which is
// 1.024 bytes, gives 1. Zero gives nullopt just as malformed text does, and so does a rate that is
// too large: 1G passes, 1024G does not.
TEST(DownloadSettingsTest, ByteRates) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> rate;
    };
    const Case cases[] = {
        {"65536", 65536},      {"500K", 512000},        {"500k", 512000},
        {"2M", 2097152},       {"2MB", 2097152},        {"1.5m", 1572864},
        {"1G", 1073741824},    {" 2M ", 2097152},       {"0.001K", 1},
        {"", std::nullopt},    {"M", std::nullopt},     {"0", std::nullopt},
        {"0K", std::nullopt},  {"-1", std::nullopt},    {"+1", std::nullopt},
        {"2 M", std::nullopt}, {"2MiB", std::nullopt},  {"2X", std::nullopt},
        {"1.", std::nullopt},  {".5M", std::nullopt},   {"1.0001M", std::nullopt},
        {"1e6", std::nullopt}, {"1024G", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseByteRate(c.text), c.rate) << '"' << c.text << '"';
}

// Section and key match in either case, and blanks and a CR around key and value are dropped. The
// value starts after the first equals sign, so a=b stays whole. A key with nothing after the sign
// gives an empty string, while a key that is not found gives nullopt.
TEST(DownloadSettingsTest, IniValues) {
    struct Case {
        const char* text;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"[download]\nlimit_rate=2M\n", "2M"},
        {"[Download]\r\n  LIMIT_RATE =  500K  \r\n", "500K"},
        {"limit_rate=1M\n[download]\n", std::nullopt},  // outside the section
        {"[other]\nlimit_rate=1M\n", std::nullopt},
        {"[download]\n; limit_rate=1M\n# limit_rate=2M\n", std::nullopt},  // comments
        {"[download]\nlimit_rate=1M\nlimit_rate=3M\n", "3M"},              // the last wins
        {"[download]\nlimit_rate=1M\n[other]\nlimit_rate=9M\n", "1M"},
        {"[download\nlimit_rate=1M\n", std::nullopt},  // a broken header opens nothing
        {"[download]\nnonsense line\nlimit_rate = a=b\n", "a=b"},
        {"[download]\nlimit_rate=", ""},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(IniValue(c.text, "download", "limit_rate"), c.value) << c.text;
}

}  // namespace
}  // namespace zarn
