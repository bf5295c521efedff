// `zarn-update-server http-release`'s command line: the folder to publish (as
// for `manifest`), the web root to write the release into, and the key to sign
// its pointer with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/ManifestWriter.h"

namespace zarn::server {

struct HttpReleaseSettings {
    ManifestSettings release;  // --root, --release, the expiry
    std::filesystem::path webRoot;
    std::filesystem::path signKey;   // empty: print the command that signs
    int level = 0;                   // zstd level (the chunk codec's default unless --level)
    std::uint32_t averageChunk = 0;  // the release's average chunk size (its default unless --average-chunk)
    std::uint64_t packSize = 0;      // bytes new packs are closed at (the default unless --pack-size)
};

// Reads the command's arguments (after "http-release"); `now` is the current
// time in seconds since 1970. False with a reason; `help` set for --help.
bool ParseHttpReleaseArgs(const std::vector<std::string>& args, std::int64_t now, HttpReleaseSettings& settings,
                          bool& help, std::string& error);
std::string HttpReleaseUsage();

}  // namespace zarn::server
