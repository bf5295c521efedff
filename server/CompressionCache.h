// The bzip2 form of every published file, kept in a folder and named by the
// SHA-256 of the uncompressed content ("<hex>.bz2"). Content-addressed names
// mean a changed file can never be served from a stale entry, and an entry is
// only ever created by renaming a finished temporary file, so a write cut short
// by a crash is never used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "server/ContentDigest.h"

namespace zarn::server {

struct CachedFile {
    std::string path;  // the compressed data
    std::uint64_t packedSize = 0;
};

enum class StoreResult { Stored, SourceUnreadable, CacheUnwritable, CompressorFailed, Cancelled };

const char* StoreResultName(StoreResult result);

class CompressionCache {
public:
    explicit CompressionCache(std::filesystem::path folder);

    const std::filesystem::path& Folder() const { return m_folder; }

    // Creates the folder if needed and removes temporary files that an earlier
    // run left behind. False with a reason when the folder cannot be used.
    bool Prepare(std::string& error);

    // The entry for content with this digest, if there is one.
    std::optional<CachedFile> Find(const Sha256& digest) const;

    // Reads `source` from its start and compresses it (bzip2, block size 9) into
    // a new entry. `facts` describe exactly the bytes that went into it, so a
    // file that changes while it is read still gets a matching list entry.
    StoreResult Store(const std::string& source, std::stop_token stop, ContentFacts& facts, CachedFile& file) const;

    // Removes entries whose file names are not in `keep`; returns how many went.
    std::size_t RemoveAllBut(const std::set<std::string>& keep) const;

    static std::string EntryName(const Sha256& digest) { return ToHex(digest) + ".bz2"; }

private:
    std::filesystem::path m_folder;
};

}  // namespace zarn::server
