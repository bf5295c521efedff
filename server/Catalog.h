// One published state of the game folder: the file list in the order it is
// sent, and where each file's compressed data lies. Immutable once built;
// connections keep the snapshot they started with, so publishing again never
// disturbs a transfer under way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/FileRecord.h"
#include "platform/MappedFile.h"

namespace zarn::server {

struct CatalogEntry {
    FileRecord record;
    std::string dataPath;          // the cached bzip2 data
    std::uint32_t packedSize = 0;  // its length, the FileSize answer
    // The same data mapped, when mapping worked; otherwise it is read from dataPath.
    std::shared_ptr<const platform::MappedFile> mapped;
};

class Catalog {
public:
    // Entries are sent in the given order; a later entry with an already
    // listed path is dropped.
    explicit Catalog(std::vector<CatalogEntry> entries, std::string snapshotId = {}, std::int64_t publishedUnix = 0);

    const std::vector<CatalogEntry>& Entries() const { return m_entries; }
    // The snapshot this list was published as (empty before it is written) and when.
    const std::string& SnapshotId() const { return m_snapshotId; }
    std::int64_t PublishedUnix() const { return m_publishedUnix; }

    // The entry whose path equals `path` unit for unit (letter case included), or null.
    const CatalogEntry* Find(const PathField& path) const;

private:
    std::vector<CatalogEntry> m_entries;
    std::unordered_map<std::u16string, std::size_t> m_byPath;
    std::string m_snapshotId;
    std::int64_t m_publishedUnix = 0;
};

using CatalogPtr = std::shared_ptr<const Catalog>;

}  // namespace zarn::server
