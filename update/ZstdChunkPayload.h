// An HTTP release's file as the install side gets it: its chunks in their
// stored form (one zstd frame each), in the file's order, handed over whole
// or while they still arrive (a large file unpacks while it downloads).
// Unpacking decodes each chunk, checks its plain bytes against the SHA-256
// the signed index gives it, and hands them on; with a pool, the next few
// chunks decode on its threads while the current one is written. The install
// side then checks the whole file's SHA-256 before the rename.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "release/ReleaseIndex.h"
#include "update/FilePayload.h"

namespace zarn {

class ZstdChunkPayload : public FilePayload {
public:
    // The file's chunks as the index lists them. `taken` is called (from the
    // install side, with no lock held) whenever the unpacker has taken a
    // chunk, so that a source holding back more of an arriving file looks again.
    explicit ZstdChunkPayload(std::vector<IndexedChunk> chunks, std::function<void()> taken = {});

    // --- The source (one thread) ---
    // The next chunk, in order: its stored bytes as fetched, or (`plain`) its
    // plain bytes as taken from a local file; either is checked all the same.
    void Add(std::vector<std::uint8_t> bytes, bool plain = false);
    bool Complete() const;
    // Stored bytes added and not yet taken by the unpacker.
    std::uint64_t PendingBytes() const;

    // --- The install side ---
    // Every chunk's stored size, whether it has arrived or not: constant, as the bound on waiting data needs.
    std::uint64_t HeldBytes() const override { return m_storedTotal; }
    bool WorthDecodingAhead(const FileRecord& entry) const override;
    UnpackResult Unpack(const FileRecord& entry, const UnpackOutput& output, TaskPool* pool) override;
    void StopWaiting() override;
    bool WaitUntilArrived() override;

private:
    struct Decoded;
    struct Arrived {
        std::vector<std::uint8_t> bytes;
        bool plain = false;
    };
    // Chunk `index` once it is in; false when no more will come.
    bool TakeChunk(std::size_t index, Arrived& chunk);
    bool HasArrived(std::size_t index) const;

    const std::vector<IndexedChunk> m_chunks;
    const std::function<void()> m_taken;
    std::uint64_t m_storedTotal = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Arrived> m_arrived;  // one per chunk added; emptied once taken
    std::uint64_t m_pendingBytes = 0;
    bool m_stopped = false;
};

}  // namespace zarn
