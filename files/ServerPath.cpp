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
// an alternate data stream ("a:b") on Windows, which also refuses wildcards,
// redirections and quotes in a name: such a file could be downloaded there,
// but never written.
bool IsForbidden(char16_t unit) {
    return IsControl(unit) || std::u16string_view(u"/:<>\"|?*").find(unit) != std::u16string_view::npos;
}

char16_t AsciiUpper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit; }

// The names Windows gives its devices, in every folder: "CON", "con.txt" and
// "Nul.tar.gz" all open a device, never a file.
bool IsDeviceName(std::u16string_view component) {
    const std::u16string_view stem = component.substr(0, component.find(u'.'));
    if (stem.size() != 3 && stem.size() != 4) return false;
    std::u16string upper(stem);
    std::transform(upper.begin(), upper.end(), upper.begin(), AsciiUpper);
    if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") return true;
    return upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT")) && upper[3] >= u'1' &&
           upper[3] <= u'9';
}

PathFault ComponentFault(std::u16string_view component) {
    if (component.empty()) return PathFault::EmptyComponent;
    if (component == u"." || component == u"..") return PathFault::DotComponent;
    if (component.back() == u'.' || component.back() == u' ') return PathFault::TrailingDotOrSpace;
    return IsDeviceName(component) ? PathFault::DeviceName : PathFault::None;
}

// Simple case folding as NTFS compares names, for the scripts a game's files
// are named in: Latin (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic.
char16_t FoldCase(char16_t unit) {
    if (unit < 0x80) return AsciiUpper(unit);
    if ((unit >= 0xE0 && unit <= 0xFE && unit != 0xF7)) return unit - 0x20;
    if (unit == 0xFF) return 0x178;
    if (unit >= 0x100 && unit <= 0x17F) {
        // Pairs, upper case first, except where the block shifts by one.
        const bool shifted = (unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E);
        if (unit == 0x130 || unit == 0x131 || unit == 0x138 || unit == 0x149 || unit == 0x17F) return unit;
        if (shifted) return (unit % 2 == 0) ? unit - 1 : unit;
        return (unit % 2 == 1) ? unit - 1 : unit;
    }
    if (unit >= 0x3B1 && unit <= 0x3CB && unit != 0x3C2) return unit - 0x20;
    if (unit == 0x3C2) return 0x3A3;
    if (unit >= 0x430 && unit <= 0x44F) return unit - 0x20;
    if (unit >= 0x450 && unit <= 0x45F) return unit - 0x50;
    if ((unit >= 0x460 && unit <= 0x481) || (unit >= 0x48A && unit <= 0x4BF) || (unit >= 0x4D0 && unit <= 0x52F)) {
        return (unit % 2 == 1) ? unit - 1 : unit;
    }
    return unit;
}

PathFault FirstComponentFault(std::u16string_view path) {
    for (;;) {
        const std::size_t separator = path.find(kWireSeparator);
        const PathFault fault = ComponentFault(path.substr(0, separator));
        if (fault != PathFault::None || separator == std::u16string_view::npos) return fault;
        path.remove_prefix(separator + 1);
    }
}

}  // namespace

PathFault ServerPathFault(const PathField& path) {
    const std::u16string_view units = PathView(path);
    // Without a zero unit the path runs to the end of the field: it was not
    // terminated where a record's path must be.
    if (units.size() > kMaxPathUnits) return PathFault::Unterminated;
    if (std::any_of(units.begin(), units.end(), IsForbidden)) return PathFault::ForbiddenCharacter;
    // An empty first or last component also rules out "\x" (rooted) and "x\".
    const PathFault fault = FirstComponentFault(units);
    if (fault != PathFault::None) return fault;
    return Utf16ToUtf8(units) ? PathFault::None : PathFault::InvalidUtf16;
}

std::optional<std::string> DiskPathOf(const PathField& path) {
    if (!IsSafeServerPath(path)) return std::nullopt;
    auto diskPath = Utf16ToUtf8(PathView(path));
    // A backslash byte in UTF-8 is always the character itself, never part of
    // a longer sequence.
    std::replace(diskPath->begin(), diskPath->end(), '\\', '/');
    return diskPath;
}

std::u16string FoldedPath(const PathField& path) {
    std::u16string folded(PathView(path));
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldCase);
    return folded;
}

bool ServerPathSet::Insert(const PathField& path) {
    const auto [held, added] = m_spellings.try_emplace(FoldedPath(path), PathView(path));
    return added || held->second == PathView(path);
}

std::optional<std::u16string_view> ServerPathSet::Spelling(const PathField& path) const {
    const auto held = m_spellings.find(FoldedPath(path));
    if (held == m_spellings.end()) return std::nullopt;
    return held->second;
}

}  // namespace zarn
