// The few printf conversions that the launcher's texts use ("Updating file
// %d/%u"), applied to UTF-16 formats, since the texts live in UTF-16.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zarn {

// Fills `format` from left to right: "%d" takes the next value as a signed
// 32-bit number, "%u" as an unsigned one, "%%" gives "%". A conversion without a
// value left, or any other "%" sequence, is copied as it stands.
std::u16string FormatCounts(std::u16string_view format, std::initializer_list<std::int64_t> values);

}  // namespace zarn
