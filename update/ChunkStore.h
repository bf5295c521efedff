// The chunks of an HTTP release fetched so far, kept beside Game (never inside
// it) in zarn-staging/ until the update has landed: a launcher killed,
// cancelled or cut off goes on from them and fetches again only what was in
// flight. Each chunk is written whole under a temporary name and renamed into
// place (no flush: a chunk is checked again when it is read back, and one that
// is not right is fetched again). The store belongs to one release: a store
// kept for another is emptied first.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "files/Sha256.h"
#include "platform/FolderHandle.h"
#include "release/ReleaseIndex.h"

namespace zarn {

inline constexpr const char* kChunkStoreFolder = "zarn-staging";

class ChunkStore {
public:
    // The store in `root` (the install folder) for the release whose index
    // has `index`. False when it cannot be made (the update goes on without it).
    bool Open(const std::string& root, const Sha256Digest& index);
    bool IsOpen() const { return m_folder.IsOpen(); }

    // Whether the store holds a chunk of that name (not read yet: Load checks it).
    bool Has(const IndexedChunk& chunk) const;
    // The plain bytes of `chunk` when the store has it right (decoded and checked).
    std::optional<std::vector<std::uint8_t>> Load(const IndexedChunk& chunk) const;
    // Keeps `stored`, the stored bytes of `chunk` as they were fetched.
    void Save(const IndexedChunk& chunk, std::span<const std::uint8_t> stored);

    // The update has landed: the store goes, whatever release it was for.
    static void Remove(const std::string& root);

private:
    void ReadNames();
    static void Empty(const platform::FolderHandle& folder, const std::string& path);

    platform::FolderHandle m_folder;
    std::string m_path;
    std::set<std::string> m_names;  // of the chunks kept, as found when opened and saved since
};

}  // namespace zarn
