/*
 * Converts the record of installed files between text and InstalledFiles. Reading cuts off one
 * line at a time and stops at the first fault with an error and a line number, so a caller gets
 * the whole record or none of it. File lines go through the manifest's own line functions, while
 * the header, the release line and the check for repeated paths are handled here. Writing applies
 * the same size limit and the same path check as reading.
 */
#include "files/InstalledFiles.h"

#include <unordered_set>

#include "files/DecimalText.h"
#include "files/ServerPath.h"

namespace zarn {
namespace {

constexpr std::string_view kHeader = "zarn-installed 1";
constexpr std::string_view kReleasePrefix = "release ";

InstalledFilesParse Fail(InstalledFilesError error, std::size_t line) { return {std::nullopt, error, line}; }

// ParseManifestFileLine fails with BadPath or BadLine, and the caller has already ruled out None,
// so two outcomes are enough.
InstalledFilesError FromManifest(ManifestError error) {
    return error == ManifestError::BadPath ? InstalledFilesError::BadPath : InstalledFilesError::BadLine;
}

}  // namespace

InstalledFilesParse ParseInstalledFiles(std::string_view text) {
    if (text.size() > kMaxInstalledFilesSize) return Fail(InstalledFilesError::TooLarge, 0);
    InstalledFiles installed;
    std::unordered_set<std::u16string> seen;  // folded: one file on a case-insensitive system
    std::size_t lines = 0;                    // read whole so far
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return Fail(InstalledFilesError::BadLine, number);
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        lines = number;
        if (number == 1) {
            if (line != kHeader) return Fail(InstalledFilesError::BadHeader, 1);
        } else if (number == 2) {
            const auto release = line.starts_with(kReleasePrefix)
                                     ? ParseDecimal<std::uint64_t>(line.substr(kReleasePrefix.size()))
                                     : std::nullopt;
            if (!release || *release == 0) return Fail(InstalledFilesError::BadRelease, 2);
            installed.release = *release;
        } else {
            ManifestEntry entry;
            const ManifestError error = ParseManifestFileLine(line, entry);
            if (error != ManifestError::None) return Fail(FromManifest(error), number);
            if (!seen.insert(FoldedPath(entry.path)).second) return Fail(InstalledFilesError::DuplicatePath, number);
            installed.files.push_back(entry);
        }
    }
    // Cut short before its release line (or empty).
    if (installed.release == 0)
        return Fail(lines == 0 ? InstalledFilesError::BadHeader : InstalledFilesError::BadRelease, lines + 1);
    return {std::move(installed), InstalledFilesError::None, 0};
}

std::optional<std::string> WriteInstalledFiles(const InstalledFiles& installed) {
    if (installed.release == 0) return std::nullopt;
    std::string text;
    text.append(kHeader).append("\n");
    text.append(kReleasePrefix).append(std::to_string(installed.release)).append("\n");
    // Keyed by the folded path as in the parser, so a list that would be refused there as
    // DuplicatePath yields no text here.
    std::unordered_set<std::u16string> seen;
    for (const ManifestEntry& entry : installed.files) {
        const auto line = ManifestFileLine(entry);
        if (!line || !seen.insert(FoldedPath(entry.path)).second) return std::nullopt;
        text.append(*line).append("\n");
    }
    if (text.size() > kMaxInstalledFilesSize) return std::nullopt;
    return text;
}

}  // namespace zarn
