#include "http/ContentRange.h"

#include <charconv>
#include <limits>

namespace zarn::http {

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// A whole run of decimal digits that fits 64 bits, and nothing else.
std::optional<std::uint64_t> Number(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    value = Trimmed(value);
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !EqualsNoCase(value.substr(0, space), "bytes")) return std::nullopt;
    const std::string_view spec = Trimmed(value.substr(space + 1));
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
