#include "server/PackWriter.h"

#include <filesystem>

#include "files/SafeFileWriter.h"
#include "release/ReleaseLayout.h"

namespace zarn::server {
namespace {

constexpr const char* kPackFolder = "packs";  // where PackPath puts packs
// Hidden (nginx refuses dot-names) and named like a safe write's temporary
// file, so that RemoveLeftoverTemporaries clears what a killed run left.
const std::string kTemporaryName = std::string(".new.pack") + SafeFileWriter::kTemporarySuffix;

}  // namespace

PackWriter::PackWriter(std::string webRoot, std::uint64_t targetSize)
    : m_webRoot(std::move(webRoot)), m_targetSize(targetSize) {}

PackWriter::~PackWriter() { Drop(); }

std::optional<PackWriter::Place> PackWriter::Append(std::span<const std::uint8_t> stored) {
    if (m_writing && m_size != 0 && m_size + stored.size() > m_targetSize && !Close()) return std::nullopt;
    if (!m_writing && !Open()) return std::nullopt;
    if (!m_file.Write(stored.data(), stored.size())) {
        Drop();
        return std::nullopt;
    }
    m_hash->Add(stored.data(), stored.size());
    const Place place{static_cast<std::uint32_t>(m_packs.size()), m_size};
    m_size += stored.size();
    m_written += stored.size();
    return place;
}

bool PackWriter::Finish() { return !m_writing || Close(); }

bool PackWriter::Open() {
    if (!m_folder.IsOpen()) {
        platform::FolderHandle root;
        if (!root.OpenRoot(m_webRoot) || !m_folder.OpenChild(root, kPackFolder)) return false;
    }
    m_writing = m_file.Create(m_folder, kTemporaryName);
    // Mode 0644 whatever the umask: the web server reads it.
    if (!m_writing || !m_file.SetExecutable(false)) {
        Drop();
        return false;
    }
    m_hash = std::make_unique<Sha256>();
    m_size = 0;
    return true;
}

bool PackWriter::Close() {
    const bool flushed = m_file.SyncToDisk() && m_file.Close();
    const std::optional<Sha256Digest> digest = m_hash->Finish();
    if (!flushed || !digest) {
        Drop();
        return false;
    }
    // The same pack written before (its chunks stored again after the current
    // release lost track of it) is replaced by identical bytes.
    if (!m_folder.Rename(kTemporaryName, std::filesystem::path(PackPath(*digest)).filename().string())) {
        Drop();
        return false;
    }
    m_writing = false;
    m_packs.push_back({*digest, m_size});
    return true;
}

void PackWriter::Drop() {
    if (!m_writing) return;
    m_file.Close();
    m_folder.RemoveEntry(kTemporaryName);
    m_writing = false;
}

}  // namespace zarn::server
