// `zarn-update-server manifest --root DIR`: writes the publisher's manifest,
// DIR/Game/zarn-manifest.txt, naming every file a publish of DIR lists (the
// manifest and its signature aside) with its size and SHA-256, under a release
// number and an expiry time. The publisher then signs it with minisign, offline:
//   minisign -S -s KEY -m DIR/Game/zarn-manifest.txt
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/Manifest.h"

namespace zarn::server {

struct ManifestSettings {
    std::filesystem::path root;
    // Nothing: one more than the release of the manifest already there (an
    // error when there is none).
    std::optional<std::uint64_t> release;
    std::int64_t expires = 0;  // seconds since 1970-01-01 UTC
};

// Reads the command's arguments (after "manifest"); `now` is the current time in
// seconds since 1970. False with a reason; `help` set for --help.
bool ParseManifestArgs(const std::vector<std::string>& args, std::int64_t now, ManifestSettings& settings, bool& help,
                       std::string& error);
std::string ManifestUsage();

// The manifest of `root` as it is now; false with a reason.
bool BuildManifest(const ManifestSettings& settings, Manifest& manifest, std::string& error);

// Builds the manifest and writes it safely into place; false with a reason.
bool WriteManifestFile(const ManifestSettings& settings, Manifest& written, std::string& error);

// The whole command: exit status 0, 1 on failure, 2 on a bad command line.
int RunManifestCommand(const std::vector<std::string>& args);

}  // namespace zarn::server
