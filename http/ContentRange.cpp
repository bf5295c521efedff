#include "http/ContentRange.h"

#include <charconv>
#include <limits>

#include "http/AsciiText.h"

namespace zarn::http {

namespace {

// A whole run of decimal digits that fits 64 bits, and nothing else: for an
// unsigned number from_chars takes no sign and no space before the digits.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    // The unit, in any case, and the space after it.
    constexpr std::string_view kUnit = "bytes ";
    value = Trimmed(value);
    if (!StartsWithNoCase(value, kUnit)) return std::nullopt;
    const std::string_view spec = Trimmed(value.substr(kUnit.size()));
    const std::size_t dash = spec.find('-');
    const std::size_t slash = spec.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const std::optional<std::uint64_t> first = Number(spec.substr(0, dash));
    const std::optional<std::uint64_t> last = Number(spec.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{.first = *first, .last = *last};
    const std::string_view total = spec.substr(slash + 1);
    if (total == "*") return range;
    range.total = Number(total);
    if (!range.total || *range.total <= *last) return std::nullopt;
    return range;
}

std::optional<std::string> RangeSpec(const ByteRange& range) {
    if (range.length == 0 || range.length - 1 > std::numeric_limits<std::uint64_t>::max() - range.first) {
        return std::nullopt;
    }
    return std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1);
}

}  // namespace zarn::http
