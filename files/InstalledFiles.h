// The files of the signed release that landed last, kept beside Game so that
// the next release's commit can tell which of them it no longer names (and
// removes them, if the player has not changed them since). Pure text in,
// text out; the file is outside input when it is read back:
//
//   zarn-installed 1
//   release 42
//   file <64 lower-case hex digits> <size> <path>
//   ...
//
// The file lines are the manifest's (files/Manifest.h): the path is the
// server's, backslashes between components ("Game\data\a.dat"), a safe
// server path, and no two paths name one file on a case-insensitive system.
// Every line ends with a line feed. Anything else is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/Manifest.h"

namespace zarn {

// Beside Game, in the install folder.
inline constexpr const char* kInstalledFilesPath = "zarn-installed";
// A release of a few hundred thousand files fits; a larger file is not read.
inline constexpr std::size_t kMaxInstalledFilesSize = kMaxManifestSize;

struct InstalledFiles {
    std::uint64_t release = 0;  // 1 and up
    std::vector<ManifestEntry> files{};
    bool operator==(const InstalledFiles&) const = default;
};

enum class InstalledFilesError {
    None,
    TooLarge,
    BadHeader,  // not "zarn-installed 1"
    BadRelease,
    BadLine,        // a line that is no file line, a bad digest or size, no final line feed
    BadPath,        // not UTF-8, too long, or not a safe server path
    DuplicatePath,  // also the same path in another letter case
};

struct InstalledFilesParse {
    std::optional<InstalledFiles> installed;  // set exactly when error is None
    InstalledFilesError error = InstalledFilesError::None;
    std::size_t line = 0;  // 1-based line of the error
};

InstalledFilesParse ParseInstalledFiles(std::string_view text);

// The text ParseInstalledFiles reads back as `installed`, files in the given
// order; nothing when it could not be read back (release 0, an unsafe or
// repeated path, too large).
std::optional<std::string> WriteInstalledFiles(const InstalledFiles& installed);

}  // namespace zarn
