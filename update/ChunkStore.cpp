#include "update/ChunkStore.h"

#include <vector>

#include "files/Sha256.h"
#include "platform/Directory.h"
#include "platform/InputFile.h"
#include "platform/OutputFile.h"
#include "update/CheckedChunk.h"

namespace zarn {
namespace {

// Names the release the store holds chunks of: the hex digest of its index.
constexpr const char* kReleaseName = "release";
constexpr const char* kTemporarySuffix = ".part";

std::string ChunkName(const IndexedChunk& chunk) { return Sha256Hex(chunk.sha256) + ".zst"; }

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
    m_path = root + "/" + kChunkStoreFolder;
    const std::string release = Sha256Hex(index) + "\n";
    std::string kept;
    if (platform::ReadFileUpTo(m_path + "/" + kReleaseName, 128, kept) && kept == release) {
        ReadNames();
        return true;
    }
    // Chunks of another release (a newer one replaced it) are of no use now.
    Empty(m_folder, m_path);
    if (!WriteWhole(m_folder, kReleaseName,
                    {reinterpret_cast<const std::uint8_t*>(release.data()), release.size()})) {
        m_folder.Close();
        return false;
    }
    return true;
}

void ChunkStore::ReadNames() {
    platform::DirectoryReader reader;
    if (!reader.Open(m_path)) return;
    platform::DirectoryEntry entry;
    while (reader.Next(entry))
        if (entry.kind == platform::EntryKind::File) m_names.insert(entry.name);
}

bool ChunkStore::Has(const IndexedChunk& chunk) const { return IsOpen() && m_names.contains(ChunkName(chunk)); }

std::optional<std::vector<std::uint8_t>> ChunkStore::Load(const IndexedChunk& chunk) const {
    if (!IsOpen()) return std::nullopt;
    platform::InputFile file;
    if (!file.Open(m_path + "/" + ChunkName(chunk))) return std::nullopt;
    std::vector<std::uint8_t> stored(chunk.stored);
    std::uint8_t beyond = 0;
    if (file.Read(stored.data(), stored.size()) != stored.size() || file.Read(&beyond, 1) != 0) return std::nullopt;
    // Read back from a disk that may have lost it in a crash: checked whole.
    return CheckedChunk(chunk, std::move(stored), false);
}

void ChunkStore::Save(const IndexedChunk& chunk, std::span<const std::uint8_t> stored) {
    // A chunk that cannot be kept is fetched again should the update stop: no failure.
    if (IsOpen() && WriteWhole(m_folder, ChunkName(chunk), stored)) m_names.insert(ChunkName(chunk));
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
