// Where the chunks of a release being published are stored: each distinct
// chunk once, in the order they are added (files in path order, chunks in file
// order). A chunk the web root's current release already stores, in a pack that
// is in place with the size its index gives, keeps that place; every other one
// is compressed (on all cores, a batch at a time) and appended to new packs
// (server/PackWriter.h), so the packs' bytes depend only on the chunks added.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/MappedFile.h"
#include "release/ReleaseIndex.h"
#include "server/PackWriter.h"

namespace zarn::server {

// Distinct chunks, their stored bytes and the packs they are in.
struct PackedChunks {
    std::size_t chunks = 0;
    std::uint64_t stored = 0;
    std::size_t packs = 0;
};

struct ChunkPackerSettings {
    std::string webRoot;
    int level = 0;               // zstd level of new chunks
    std::uint64_t packSize = 0;  // the size new packs are closed at
    unsigned threads = 1;
};

class ChunkPacker {
public:
    explicit ChunkPacker(ChunkPackerSettings settings);

    // Takes the chunks of the web root's current release whose packs are in
    // place; the number of its packs that are not (missing, or of another size).
    std::size_t ReuseFrom(const ReleaseIndex& current);
    // Adds the chunks of one file, named and sized in `chunks`, their plain
    // bytes `bytes` cut at `ends` (kept mapped by `file` until stored). False
    // with a reason when new ones cannot be compressed or written.
    bool Add(const std::shared_ptr<const platform::MappedFile>& file, std::span<const std::uint8_t> bytes,
             const std::vector<std::uint64_t>& ends, const std::vector<IndexedChunk>& chunks, std::string& error);
    // Stores what is still waiting and closes the last pack.
    bool Finish(std::string& error);
    // After Finish: the place of every chunk of `index` (each added before),
    // and the packs they use, numbered as the format asks.
    void PlaceChunks(ReleaseIndex& index) const;

    // After Finish: the chunks written into new packs, and those left in the
    // current release's packs.
    PackedChunks Written() const { return m_written; }
    PackedChunks Reused() const { return m_reused; }

private:
    // Where a chunk of this release is stored.
    struct Place {
        bool inNewPack = false;
        std::uint32_t pack = 0;  // into m_reusedPacks, or PackWriter::Packs() when inNewPack
        std::uint64_t offset = 0;
        std::uint32_t stored = 0;
    };
    // A new chunk waiting to be compressed.
    struct Waiting {
        std::shared_ptr<const platform::MappedFile> file;
        std::span<const std::uint8_t> plain;
        Sha256Digest name;
    };

    std::optional<Place> ReusedPlace(const IndexedChunk& chunk);
    bool StoreWaiting(std::string& error);

    ChunkPackerSettings m_settings;
    PackWriter m_packs;
    std::map<Sha256Digest, Place> m_places;
    // The current release's chunks that can stay where they are, and its packs
    // (with the number each has among m_reusedPacks, once one of its chunks is used).
    std::map<Sha256Digest, IndexedChunk> m_reusable;
    std::vector<IndexedPack> m_currentPacks;
    std::vector<std::optional<std::uint32_t>> m_reusedNumbers;
    std::vector<IndexedPack> m_reusedPacks;
    std::vector<Waiting> m_waiting;
    std::uint64_t m_waitingBytes = 0;
    PackedChunks m_written;
    PackedChunks m_reused;
};

}  // namespace zarn::server
