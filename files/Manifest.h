// The publisher's manifest: a small text file inside the published folder that
// names every published file with its size and SHA-256, under a release number
// and an expiry time. The publisher signs it; the launcher installs nothing and
// starts nothing that it does not name. Pure text in, text out:
//
//   zarn-manifest 1
//   release 42
//   expires 2027-01-31T00:00:00Z
//   file <64 lower-case hex digits> <size> <path>
//   ...
//
// Every line ends with a line feed, fields are separated by one space, and the
// path (the rest of the line, UTF-8) is the file's path as the server lists it,
// backslashes between its components ("Game\data\a.dat"). Paths are safe server
// paths and appear once each. Anything else is refused whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "files/Sha256.h"

namespace zarn {

// Where the manifest and its minisign signature are published, as the server lists them.
inline constexpr std::u16string_view kManifestPath = u"Game\\zarn-manifest.txt";
inline constexpr std::u16string_view kManifestSignaturePath = u"Game\\zarn-manifest.txt.minisig";
// Larger manifests are refused unread: a few hundred thousand files fit.
inline constexpr std::size_t kMaxManifestSize = 32 * 1024 * 1024;
inline constexpr std::uint32_t kManifestFormat = 1;

struct ManifestEntry {
    PathField path{};
    std::uint32_t size = 0;
    Sha256Digest sha256{};
    bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
    std::uint64_t release = 0;  // grows with every publish; 1 and up
    std::int64_t expires = 0;   // seconds since 1970-01-01 UTC
    std::vector<ManifestEntry> files{};
    bool operator==(const Manifest&) const = default;
};

enum class ManifestError {
    None,
    TooLarge,
    BadHeader,  // not "zarn-manifest 1"
    BadRelease,
    BadExpiry,
    BadLine,  // a line that is no file line, a bad digest or size, no final line feed
    BadPath,  // not UTF-8, too long, or not a safe server path
    DuplicatePath,
};

struct ManifestParse {
    std::optional<Manifest> manifest;  // set exactly when error is None
    ManifestError error = ManifestError::None;
    std::size_t line = 0;  // 1-based line of the error
};

ManifestParse ParseManifest(std::string_view text);

// One "file <digest> <size> <path>" line without its line feed, the spelling
// the manifest and the record of installed files (InstalledFiles.h) share:
// None with `entry` set, else BadLine or BadPath (the path is not a safe
// server path). Duplicates are the caller's business.
ManifestError ParseManifestFileLine(std::string_view line, ManifestEntry& entry);
// The line ParseManifestFileLine reads back as `entry` (no line feed);
// nothing when its path is not a safe server path.
std::optional<std::string> ManifestFileLine(const ManifestEntry& entry);

// The text ParseManifest reads back as `manifest`, entries in the given order.
// Nothing when a path cannot be written (not safe, repeated) or the expiry is
// outside the years 1970 to 9999.
std::optional<std::string> WriteManifest(const Manifest& manifest);

// "YYYY-MM-DDTHH:MM:SSZ" <-> seconds since 1970-01-01 UTC, years 1970 to 9999.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
std::optional<std::string> FormatUtcTime(std::int64_t seconds);

}  // namespace zarn
