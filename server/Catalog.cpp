/*
 * Keeps the entries in sending order and maps each path to its position, so Find needs no scan.
 */
#include "server/Catalog.h"

namespace zarn::server {

Catalog::Catalog(std::vector<CatalogEntry> entries, std::string snapshotId, std::int64_t publishedUnix)
    : m_snapshotId(std::move(snapshotId)), m_publishedUnix(publishedUnix) {
    m_entries.reserve(entries.size());
    for (CatalogEntry& entry : entries) {
        std::u16string key(PathView(entry.record.path));
        // The size before the push is the new entry's index; a duplicate path fails to insert, so
        // nothing is appended.
        if (m_byPath.emplace(std::move(key), m_entries.size()).second) m_entries.push_back(std::move(entry));
    }
}

const CatalogEntry* Catalog::Find(const PathField& path) const {
    const auto it = m_byPath.find(std::u16string(PathView(path)));
    return it == m_byPath.end() ? nullptr : &m_entries[it->second];
}

}  // namespace zarn::server
