#include "files/ServerPath.h"

#include <algorithm>
#include <string_view>

#include "files/WirePath.h"

namespace zarn {
namespace {

// C0 controls and DEL: never part of a game file's name, and some of them
// (the zero unit above all) cut names short in the OS's calls.
bool IsControl(char16_t unit) { return unit < 0x20 || unit == 0x7F; }

// "/" would be a second separator on disk; a colon makes a drive ("C:x") or
// an alternate data stream ("a:b") on Windows.
bool IsForbidden(char16_t unit) { return unit == u'/' || unit == u':' || IsControl(unit); }

bool IsSafeComponent(std::u16string_view component) {
    return !component.empty() && component != u"." && component != u"..";
}

bool AllComponentsSafe(std::u16string_view path) {
    for (;;) {
        const std::size_t separator = path.find(kWireSeparator);
        if (!IsSafeComponent(path.substr(0, separator))) return false;
        if (separator == std::u16string_view::npos) return true;
        path.remove_prefix(separator + 1);
    }
}

}  // namespace

bool IsSafeServerPath(const PathField& path) {
    const std::u16string_view units = PathView(path);
    // Without a zero unit the path runs to the end of the field: it was not
    // terminated where a record's path must be.
    if (units.size() > kMaxPathUnits) return false;
    if (std::any_of(units.begin(), units.end(), IsForbidden)) return false;
    // An empty first or last component also rules out "\x" (rooted) and "x\".
    return AllComponentsSafe(units) && Utf16ToUtf8(units).has_value();
}

std::optional<std::string> DiskPathOf(const PathField& path) {
    if (!IsSafeServerPath(path)) return std::nullopt;
    auto diskPath = Utf16ToUtf8(PathView(path));
    // A backslash byte in UTF-8 is always the character itself, never part of
    // a longer sequence.
    std::replace(diskPath->begin(), diskPath->end(), '\\', '/');
    return diskPath;
}

}  // namespace zarn
