#include "server/ChunkPacker.h"

#include <filesystem>

#include "release/ChunkEncoder.h"
#include "release/ReleaseLayout.h"
#include "server/ParallelFor.h"

namespace zarn::server {
namespace {

// New chunks are compressed a batch at a time on every core and then appended
// in their order. A batch ends at 64 MiB of plain bytes (their stored forms
// wait in memory until appended) or at 4096 chunks (each keeps its file
// mapped); it is long enough that the cores rarely wait on its last chunk.
constexpr std::uint64_t kBatchBytes = 64 * 1024 * 1024;
constexpr std::size_t kBatchChunks = 4096;

// A regular file (not a link) of exactly `size` bytes at `path`.
bool FileOfSize(const std::string& path, std::uint64_t size) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const std::uintmax_t found = fs::file_size(path, ec);
    return !ec && found == size;
}

}  // namespace

ChunkPacker::ChunkPacker(ChunkPackerSettings settings)
    : m_settings(std::move(settings)), m_packs(m_settings.webRoot, m_settings.packSize) {}

std::size_t ChunkPacker::ReuseFrom(const ReleaseIndex& current) {
    m_currentPacks = current.packs;
    m_reusedNumbers.assign(current.packs.size(), std::nullopt);
    // Only the pack's presence and size are checked: reading every pack back
    // would cost a whole release's reading per publish. Launchers check each
    // chunk they fetch against its SHA-256 anyway.
    std::vector<bool> inPlace(current.packs.size());
    std::size_t missing = 0;
    for (std::size_t i = 0; i < current.packs.size(); ++i) {
        inPlace[i] = FileOfSize(m_settings.webRoot + "/" + PackPath(current.packs[i].sha256), current.packs[i].size);
        if (!inPlace[i]) ++missing;
    }
    for (const IndexedFile& file : current.files)
        for (const IndexedChunk& chunk : file.chunks)
            if (inPlace[chunk.pack]) m_reusable.emplace(chunk.sha256, chunk);
    return missing;
}

std::optional<ChunkPacker::Place> ChunkPacker::ReusedPlace(const IndexedChunk& chunk) {
    const auto found = m_reusable.find(chunk.sha256);
    if (found == m_reusable.end() || found->second.size != chunk.size) return std::nullopt;
    const IndexedChunk& old = found->second;
    std::optional<std::uint32_t>& number = m_reusedNumbers[old.pack];
    if (!number) {
        number = static_cast<std::uint32_t>(m_reusedPacks.size());
        m_reusedPacks.push_back(m_currentPacks[old.pack]);
    }
    return Place{false, *number, old.offset, old.stored};
}

bool ChunkPacker::Add(const std::shared_ptr<const platform::MappedFile>& file, std::span<const std::uint8_t> bytes,
                      const std::vector<std::uint64_t>& ends, const std::vector<IndexedChunk>& chunks,
                      std::string& error) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const IndexedChunk& chunk = chunks[i];
        if (m_places.contains(chunk.sha256)) continue;  // stored once, however often the release uses it
        if (const std::optional<Place> reused = ReusedPlace(chunk)) {
            m_places.emplace(chunk.sha256, *reused);
            ++m_reused.chunks;
            m_reused.stored += reused->stored;
            continue;
        }
        // Its place is known once its batch is stored.
        m_places.emplace(chunk.sha256, Place{.inNewPack = true});
        const std::uint64_t start = i == 0 ? 0 : ends[i - 1];
        m_waiting.push_back({file, bytes.subspan(start, ends[i] - start), chunk.sha256});
        m_waitingBytes += chunk.size;
        if ((m_waitingBytes >= kBatchBytes || m_waiting.size() >= kBatchChunks) && !StoreWaiting(error)) return false;
    }
    return true;
}

bool ChunkPacker::StoreWaiting(std::string& error) {
    std::vector<std::vector<std::uint8_t>> stored(m_waiting.size());
    const bool encoded = ParallelFor(m_waiting.size(), m_settings.threads, [&](std::size_t i) {
        auto chunk = EncodeChunk(m_waiting[i].plain, m_settings.level);
        if (chunk) stored[i] = std::move(*chunk);
        return chunk.has_value();
    });
    if (!encoded) {
        error = "zstd could not compress a chunk";
        return false;
    }
    for (std::size_t i = 0; i < m_waiting.size(); ++i) {
        const std::optional<PackWriter::Place> at = m_packs.Append(stored[i]);
        if (!at) {
            error = "cannot write a pack into " + m_settings.webRoot + "/packs";
            return false;
        }
        m_places[m_waiting[i].name] = {true, at->pack, at->offset, static_cast<std::uint32_t>(stored[i].size())};
        ++m_written.chunks;
        m_written.stored += stored[i].size();
    }
    m_waiting.clear();
    m_waitingBytes = 0;
    return true;
}

bool ChunkPacker::Finish(std::string& error) {
    if (!StoreWaiting(error)) return false;
    if (!m_packs.Finish()) {
        error = "cannot flush or name a pack in " + m_settings.webRoot + "/packs";
        return false;
    }
    m_written.packs = m_packs.Packs().size();
    m_reused.packs = m_reusedPacks.size();
    return true;
}

void ChunkPacker::PlaceChunks(ReleaseIndex& index) const {
    index.packs = m_reusedPacks;
    index.packs.insert(index.packs.end(), m_packs.Packs().begin(), m_packs.Packs().end());
    const auto newPacksFrom = static_cast<std::uint32_t>(m_reusedPacks.size());
    for (IndexedFile& file : index.files) {
        for (IndexedChunk& chunk : file.chunks) {
            const auto found = m_places.find(chunk.sha256);
            if (found == m_places.end()) {
                chunk.pack = UINT32_MAX;  // never added: the index writer refuses it
                continue;
            }
            const Place& place = found->second;
            chunk.pack = place.inNewPack ? newPacksFrom + place.pack : place.pack;
            chunk.offset = place.offset;
            chunk.stored = place.stored;
        }
    }
    NumberPacksByUse(index);
}

}  // namespace zarn::server
