#include "update/ChunkStore.h"

#include <algorithm>
#include <vector>

#include "files/ByteOrder.h"
#include "files/Sha256.h"
#include "platform/Directory.h"
#include "platform/FileStamp.h"
#include "platform/InputFile.h"
#include "platform/OutputFile.h"
#include "update/CheckedChunk.h"

namespace zarn {
namespace {

// Names the release the store holds chunks of: the hex digest of its index.
constexpr const char* kReleaseName = "release";
constexpr const char* kLogName = "chunks.log";
constexpr const char* kTemporarySuffix = ".part";
// A record's head: the chunk's SHA-256, then its stored size (u32, little-endian).
constexpr std::size_t kHeadSize = 32 + 4;
// The log's pages are sent on their way to the disk every so many bytes, so
// that the flush of the file system at the commit finds little left to write.
constexpr std::uint64_t kWritebackBytes = 4 * 1024 * 1024;

bool WriteWhole(const platform::FolderHandle& folder, const std::string& name, std::span<const std::uint8_t> bytes) {
    const std::string temporary = name + kTemporarySuffix;
    platform::OutputFile file;
    const bool written = file.Create(folder, temporary) && file.Write(bytes.data(), bytes.size());
    if (!file.Close() || !written || !folder.Rename(temporary, name)) {
        folder.RemoveEntry(temporary);
        return false;
    }
    return true;
}

}  // namespace

bool ChunkStore::Open(const std::string& root, const Sha256Digest& index) {
    platform::FolderHandle rootFolder;
    if (!rootFolder.OpenRoot(root) || !m_folder.OpenChild(rootFolder, kChunkStoreFolder)) {
        m_folder.Close();
        return false;
    }
    const std::string path = root + "/" + kChunkStoreFolder;
    const std::string release = Sha256Hex(index) + "\n";
    std::string kept;
    if (!platform::ReadFileUpTo(path + "/" + kReleaseName, 128, kept) || kept != release) {
        // Chunks of another release (a newer one replaced it) are of no use now.
        Empty(m_folder, path);
        if (!WriteWhole(m_folder, kReleaseName,
                        {reinterpret_cast<const std::uint8_t*>(release.data()), release.size()})) {
            m_folder.Close();
            return false;
        }
    }
    if (!m_log.Open(m_folder, kLogName)) {
        m_folder.Close();
        return false;
    }
    ReadLog();
    return true;
}

void ChunkStore::ReadLog() {
    const std::uint64_t end =
        ReadRecords(m_log, [&](const Sha256Digest& name, std::uint64_t offset, std::uint32_t stored) {
            m_places[name] = {offset, stored};
            m_keptBytes += stored;
        });
    // Whatever follows the last whole record was cut short by a crash.
    if (end != m_log.Size().value_or(0)) m_log.Truncate(end);
    m_end = end;
    m_writtenBack = end;
}

std::uint64_t ChunkStore::ReadRecords(const platform::LogFile& log, const RecordSeen& seen) {
    const std::uint64_t size = log.Size().value_or(0);
    std::uint64_t offset = 0;
    std::uint8_t head[kHeadSize];
    while (offset + kHeadSize <= size && log.ReadAt(offset, head, kHeadSize)) {
        Sha256Digest name;
        std::copy(head, head + 32, name.begin());
        const std::uint32_t stored = GetU32LE(head + 32);
        if (stored == 0 || stored > kMaxStoredChunkSize || stored > size - offset - kHeadSize) break;
        seen(name, offset + kHeadSize, stored);
        offset += kHeadSize + stored;
    }
    return offset;
}

std::map<Sha256Digest, std::uint32_t> ChunkStore::Kept(const std::string& root, const Sha256Digest& index) {
    std::map<Sha256Digest, std::uint32_t> kept;
    const std::string path = root + "/" + kChunkStoreFolder;
    std::string release;
    if (!platform::ReadFileUpTo(path + "/" + kReleaseName, 128, release) || release != Sha256Hex(index) + "\n")
        return kept;
    platform::FolderHandle rootFolder;
    platform::FolderHandle store;
    platform::LogFile log;
    // Only a log that is there is opened: opening makes a missing one.
    if (!platform::StampOf(path + "/" + kLogName) || !rootFolder.OpenRoot(root) ||
        !store.OpenExistingChild(rootFolder, kChunkStoreFolder) || !log.Open(store, kLogName))
        return kept;
    ReadRecords(log, [&](const Sha256Digest& name, std::uint64_t, std::uint32_t stored) { kept[name] = stored; });
    return kept;
}

bool ChunkStore::Has(const IndexedChunk& chunk) const {
    const auto found = m_places.find(chunk.sha256);
    return found != m_places.end() && found->second.stored == chunk.stored;
}

std::optional<std::vector<std::uint8_t>> ChunkStore::Load(const IndexedChunk& chunk) const {
    if (!Has(chunk)) return std::nullopt;
    std::vector<std::uint8_t> stored(chunk.stored);
    if (!m_log.ReadAt(m_places.at(chunk.sha256).offset, stored.data(), stored.size())) return std::nullopt;
    // Read back from a disk that may have lost it in a crash: checked whole.
    return CheckedChunk(chunk, std::move(stored), false);
}

void ChunkStore::Save(const IndexedChunk& chunk, std::span<const std::uint8_t> stored) {
    // A chunk that cannot be kept is fetched again should the update stop: no failure.
    if (!IsOpen() || Has(chunk) || stored.size() != chunk.stored) return;
    std::vector<std::uint8_t> record(kHeadSize);
    std::copy(chunk.sha256.begin(), chunk.sha256.end(), record.begin());
    PutU32LE(record.data() + 32, chunk.stored);
    record.insert(record.end(), stored.begin(), stored.end());
    if (!m_log.Append(record.data(), record.size())) {
        // A full disk: what was written of the record is cut off, and no more is kept.
        m_log.Truncate(m_end);
        m_log.Close();
        return;
    }
    m_places[chunk.sha256] = {m_end + kHeadSize, chunk.stored};
    m_end += record.size();
    if (m_end - m_writtenBack >= kWritebackBytes) {
        m_log.StartWriteback();
        m_writtenBack = m_end;
    }
    m_keptBytes += chunk.stored;
}

void ChunkStore::Close() {
    m_log.Close();
    m_folder.Close();
    m_places.clear();
    m_keptBytes = 0;
}

void ChunkStore::Remove(const std::string& root) {
    platform::FolderHandle rootFolder;
    platform::FolderHandle store;
    if (!rootFolder.OpenRoot(root) || !store.OpenExistingChild(rootFolder, kChunkStoreFolder)) return;
    Empty(store, root + "/" + kChunkStoreFolder);
    store.Close();
    rootFolder.RemoveEmptyFolder(kChunkStoreFolder);
}

void ChunkStore::Empty(const platform::FolderHandle& folder, const std::string& path) {
    std::vector<std::string> names;
    platform::DirectoryReader reader;
    if (!reader.Open(path)) return;
    platform::DirectoryEntry entry;
    while (reader.Next(entry))
        if (entry.kind != platform::EntryKind::Directory) names.push_back(entry.name);
    reader.Close();
    for (const std::string& name : names) folder.RemoveEntry(name);
}

}  // namespace zarn
