// Whole numbers in the publisher's text formats (the manifest, the release
// index and pointer): one spelling per number.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace zarn {

// Plain decimal digits, no sign, no leading zero unless the number is 0.
template <typename Number>
std::optional<Number> ParseDecimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace zarn
