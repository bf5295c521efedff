/*
 * Checks a listing in sorted order and writes one line for each path that fails. A path has to fit
 * the fixed path field, then pass ServerPathFault, then be new to a set that treats spellings
 * differing only in letter case as equal. The first test that fails gives the reason, so a file is
 * named at most once.
 */
#include "server/RefusedPaths.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "files/ServerPath.h"
#include "files/WirePath.h"

namespace zarn::server {
namespace {

// Each text completes a line that starts with the path and a colon. None has no text, as
// RefusedPaths does not ask for one.
const char* WhyRefused(PathFault fault) {
    switch (fault) {
        case PathFault::None: break;
        case PathFault::Unterminated: return "longer than a launcher's path field";
        case PathFault::ForbiddenCharacter:
            return "holds a character Windows does not allow in a file name (< > : \" | ? * or a control character)";
        case PathFault::EmptyComponent: return "has an empty name in it";
        case PathFault::DotComponent: return "has a name \".\" or \"..\" in it";
        case PathFault::TrailingDotOrSpace: return "a name ends in a dot or a space, which Windows drops";
        case PathFault::DeviceName:
            return "a name is one Windows keeps for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or "
                   "without an extension)";
        case PathFault::InvalidUtf16: return "is not valid Unicode";
    }
    return "";
}

// The wire path as the publisher sees it below the root: "/" between names,
// control characters escaped so that a name cannot break a log line.
std::string Shown(std::u16string_view wirePath) {
    std::string shown;
    // A path that cannot be converted to UTF-8 is shown as a single "?", since its names cannot be
    // printed.
    for (const char c : Utf16ToUtf8(wirePath).value_or("?")) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown.push_back('/');
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

}  // namespace

std::vector<std::string> RefusedPaths(const std::vector<SourceFile>& files) {
    // Pointers are sorted so that the caller's list keeps its order and no path is copied. The
    // sort makes the report the same whatever order the folder was read in.
    std::vector<const SourceFile*> sorted;
    sorted.reserve(files.size());
    for (const SourceFile& file : files) sorted.push_back(&file);
    std::sort(sorted.begin(), sorted.end(),
              [](const SourceFile* a, const SourceFile* b) { return a->wirePath < b->wirePath; });

    std::vector<std::string> refused;
    ServerPathSet paths;
    for (const SourceFile* file : sorted) {
        PathField field{};
        if (!SetPath(field, file->wirePath)) {
            refused.push_back(Shown(file->wirePath) + ": " + WhyRefused(PathFault::Unterminated));
            continue;
        }
        const PathFault fault = ServerPathFault(field);
        if (fault != PathFault::None) {
            // A path with a fault never enters the set, so later paths are compared with
            // acceptable ones only.
            refused.push_back(Shown(file->wirePath) + ": " + WhyRefused(fault));
        } else if (!paths.Insert(field)) {
            // Capitals sort first, so of "Game\A.dat" and "Game\a.dat" the second is reported, and
            // Spelling supplies the first.
            refused.push_back(Shown(file->wirePath) + ": differs only in letter case from " +
                              Shown(paths.Spelling(field).value_or(u"?")) + ", and the two are one file on Windows");
        }
    }
    return refused;
}

}  // namespace zarn::server
