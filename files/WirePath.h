// Conversions between names on disk (UTF-8 on Linux) and the UTF-16 paths that
// records and the wire carry ("Game\data\a.dat", backslash-separated).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

inline constexpr char16_t kWireSeparator = u'\\';

// Nothing when `utf8` is not valid UTF-8 (bad or overlong sequences, surrogates,
// code points above U+10FFFF).
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// Nothing when `utf16` holds a lone surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

}  // namespace zarn
