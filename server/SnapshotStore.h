// The snapshots of a cache folder on disk: "snapshots/<id>" files beside the
// compressed entries, and the pointer file "current" that names the newest.
// Only a publisher (holding the cache lock) writes; any number of servers read.
// Every file appears by renaming a finished, flushed temporary file, so a
// reader sees the old pointer or the new one, and a snapshot whole or not at all.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "server/Catalog.h"
#include "server/Snapshot.h"

namespace zarn::server {

class SnapshotStore {
public:
    explicit SnapshotStore(std::filesystem::path cache);

    // The snapshot of a published catalog (its entries lie in this cache).
    static Snapshot FromCatalog(const Catalog& catalog, std::int64_t publishedUnixMs);

    // Writes the snapshot file, then moves the pointer to it.
    bool Commit(const Snapshot& snapshot, std::string& error) const;

    // The id the pointer names now; nothing when there is no (valid) pointer.
    std::optional<std::string> CurrentId() const;
    std::optional<Snapshot> Load(const std::string& id, std::string& error) const;

    // The catalog of a snapshot, each entry's data found (and mapped, when
    // `mapData`) in the cache; null with a reason when an entry is missing or
    // has another length than listed.
    CatalogPtr OpenCatalog(const Snapshot& snapshot, bool mapData, std::string& error) const;

    // Keeps the newest `keep` snapshots, the one the pointer names, and the
    // cache entries they use; removes other snapshots, leftover temporary
    // files and unused entries. Returns the number of entries removed.
    std::size_t Prune(std::size_t keep) const;

private:
    std::filesystem::path m_cache;
};

}  // namespace zarn::server
