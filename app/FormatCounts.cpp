/*
 * Expands a small printf subset in one pass over the format, copying ordinary units and passing
 * values to AppendDecimal. No input makes it fail: what it cannot convert stays in the text.
 */
#include "app/FormatCounts.h"

namespace zarn {
namespace {

void AppendDecimal(std::u16string& out, std::int64_t value) {
    const bool negative = value < 0;
    // Through unsigned so that the most negative value needs no special case.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // The largest 64-bit magnitude has 20 digits. They are produced lowest first and copied out
    // backwards.
    char16_t digits[20];
    std::size_t count = 0;
    // Runs at least once, so 0 prints "0".
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) out.push_back(u'-');
    while (count > 0) out.push_back(digits[--count]);
}

}  // namespace

std::u16string FormatCounts(std::u16string_view format, std::initializer_list<std::int64_t> values) {
    std::u16string out;
    out.reserve(format.size() + 16);
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t unit = format[i];
        // Zero marks the end of the format, so a final "%" is copied.
        const char16_t conversion = i + 1 < format.size() ? format[i + 1] : u'\0';
        if (unit != u'%' || conversion == u'\0') {
            out.push_back(unit);
        } else if (conversion == u'%') {
            out.push_back(u'%');
            ++i;
        } else if ((conversion == u'd' || conversion == u'u') && next != values.end()) {
            const std::int64_t value = *next++;
            // Both narrow to 32 bits: -1 prints as "-1" for %d and "4294967295" for %u.
            AppendDecimal(out, conversion == u'd' ? static_cast<std::int32_t>(value)
                                                  : static_cast<std::int64_t>(static_cast<std::uint32_t>(value)));
            ++i;
        } else {
            // Copies the "%" alone; the next turn handles the unit after it.
            out.push_back(unit);
        }
    }
    return out;
}

}  // namespace zarn
