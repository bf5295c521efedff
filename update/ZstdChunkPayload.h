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
    // The stored bytes of the next chunk, in order.
    void Add(std::vector<std::uint8_t> stored);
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
    // The stored bytes of chunk `index` once they are in; empty when no more will come.
    bool TakeStored(std::size_t index, std::vector<std::uint8_t>& stored);
    bool HasArrived(std::size_t index) const;

    const std::vector<IndexedChunk> m_chunks;
    const std::function<void()> m_taken;
    std::uint64_t m_storedTotal = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::vector<std::uint8_t>> m_stored;  // one per chunk added; emptied once taken
    std::uint64_t m_pendingBytes = 0;
    bool m_stopped = false;
};

}  // namespace zarn
