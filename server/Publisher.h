// Turns the game folder into a Catalog: walks it (never following symbolic
// links), reads every regular file once for its size, byte sum and SHA-256,
// and takes its compressed form from the cache or compresses it there, on all
// cores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "server/Catalog.h"

namespace zarn::server {

struct PublishSummary {
    std::uint64_t files = 0;        // in the published list
    std::uint64_t bytes = 0;        // their uncompressed total
    std::uint64_t packedBytes = 0;  // their compressed total
    std::uint64_t compressed = 0;   // compressed in this run
    std::uint64_t reused = 0;       // taken from the cache as they were
    std::uint64_t skipped = 0;      // left out, each with a warning
    std::uint64_t pruned = 0;       // cache entries removed as unused
    double seconds = 0;
};

struct PublishSettings {
    std::filesystem::path root;
    std::filesystem::path cache;
    unsigned threads = 1;
    bool showProgress = true;
    bool terminal = false;    // draw a bar instead of plain lines
    bool pruneCache = false;  // remove cache entries the new list does not use
    // Send from one shared mapping of each cached file; otherwise (or when a
    // mapping fails) connections read the data into buffers of their own.
    bool mapData = true;
};

// One file that a publish of the folder lists.
struct SourceFile {
    std::string diskPath;
    std::u16string wirePath;  // "Game\data\a.dat"
    std::uint64_t size = 0;
};

// Depth-first walk of `root`; folders and files whose names cannot travel are
// left out with a warning each (counted in `skipped`). False when `root` cannot be opened.
bool Walk(const std::filesystem::path& root, std::vector<SourceFile>& files, std::uint64_t& skipped);

// False with a reason when the root is not a folder, or when the cache folder is
// the root or lies inside it (it would publish itself).
bool CheckFolders(const std::filesystem::path& root, const std::filesystem::path& cache, std::string& error);

// The files a publish of a folder lists.
struct FolderListing {
    std::vector<SourceFile> files;
    std::uint64_t skipped = 0;  // left out by the walk, each with a warning
};

// The walk of `root`, with every path checked by the rules launchers apply to
// the server's list. Nothing when the root cannot be walked, or when any path
// is one that launchers refuse: each of those is logged as an error, since
// serving it would end every player's update.
std::optional<FolderListing> ListPublishable(const std::filesystem::path& root);

// The new catalog, or null (with a logged reason) when the folders cannot be
// used, a path is refused (ListPublishable), or `stop` was requested. Files
// that cannot be read or compressed are left out with a warning each; that is
// not a failure. `listed`: the root's listing when the caller has taken it
// already.
CatalogPtr Publish(const PublishSettings& settings, std::stop_token stop, PublishSummary& summary,
                   std::optional<FolderListing> listed = std::nullopt);

}  // namespace zarn::server
