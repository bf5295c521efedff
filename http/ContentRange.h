// The text forms of a byte range: the "first-last" a ranged request asks for,
// and the Content-Range header of a server's 206 answer, read from outside
// input and so checked whole before any number of it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/HttpFetcher.h"

namespace zarn::http {

// A 206 answer's "bytes first-last/total" ("*" as the total: not known).
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    std::optional<std::uint64_t> total{};
    bool operator==(const ContentRange&) const = default;
};

// None unless `value` is exactly that form (spaces around it allowed, the
// unit in any case), with first <= last < total.
std::optional<ContentRange> ParseContentRange(std::string_view value);

// "first-last" for a Range header's "bytes=" (libcurl's CURLOPT_RANGE takes
// it as it is). None for an empty range or one that ends past the largest offset.
std::optional<std::string> RangeSpec(const ByteRange& range);

}  // namespace zarn::http
