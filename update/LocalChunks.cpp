#include "update/LocalChunks.h"

#include "files/ServerPath.h"
#include "files/Sha256.h"
#include "platform/FileStamp.h"
#include "platform/MappedFile.h"
#include "release/ContentChunker.h"

namespace zarn {
namespace {

// Places kept for one chunk: enough for a few stale ones, never a long walk
// (thousands of equal small files all place one chunk).
constexpr std::size_t kMaxPlaces = 4;

}  // namespace

std::size_t LocalChunks::AddDiskPath(std::string diskPath) {
    m_diskPaths.push_back(std::move(diskPath));
    return m_diskPaths.size() - 1;
}

void LocalChunks::AddInstalled(const ReleaseIndex& installed) {
    for (const IndexedFile& file : installed.files) {
        if (file.chunks.empty()) continue;
        const std::optional<std::string> diskPath = DiskPathOf(file.path);
        if (!diskPath) continue;
        // A stat, no read: a copy of another size is not the installed one.
        const std::optional<platform::FileStamp> stamp = platform::StampOf(m_root + "/" + *diskPath);
        if (!stamp || stamp->size != file.size) continue;
        if (!m_seen.emplace(PathView(file.path)).second) continue;
        const std::size_t index = AddDiskPath(*diskPath);
        std::uint64_t offset = 0;
        for (const IndexedChunk& chunk : file.chunks) {
            AddPiece(chunk.sha256, Piece{index, offset}, false);
            offset += chunk.size;
        }
        ++m_placedFiles;
    }
}

void LocalChunks::AddFile(const PathField& path) {
    if (!m_seen.emplace(PathView(path)).second) return;
    const std::optional<std::string> diskPath = DiskPathOf(path);
    if (!diskPath) return;
    const std::shared_ptr<const platform::MappedFile> file = platform::MappedFile::Open(m_root + "/" + *diskPath);
    if (!file || file->Bytes().empty()) return;
    const std::span<const std::uint8_t> bytes = file->Bytes();
    const ChunkerParams params = ChunkerParamsForAverage(kReleaseAverageChunk).value();
    const std::size_t index = AddDiskPath(*diskPath);
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ChunkEnds(bytes, params)) {
        // Read just now: tried before any place the installed index gives.
        if (const auto digest = Sha256Of(bytes.subspan(begin, end - begin)))
            AddPiece(*digest, Piece{index, begin}, true);
        begin = end;
    }
    ++m_cutFiles;
}

void LocalChunks::AddPiece(const Sha256Digest& name, Piece piece, bool first) {
    const auto [begin, end] = m_pieces.equal_range(name);
    std::size_t places = 0;
    for (auto place = begin; place != end; ++place, ++places)
        if (place->second.file == piece.file) return;  // one place per file is enough
    if (first) {
        m_pieces.emplace_hint(begin, name, piece);
    } else if (places < kMaxPlaces) {
        m_pieces.emplace_hint(end, name, piece);
    }
}

std::optional<std::vector<std::uint8_t>> LocalChunks::Take(const IndexedChunk& chunk) const {
    const auto [first, last] = m_pieces.equal_range(chunk.sha256);
    for (auto piece = first; piece != last; ++piece) {
        if (std::optional<std::vector<std::uint8_t>> bytes = Read(piece->second, chunk)) {
            m_takenBytes += chunk.size;
            return bytes;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> LocalChunks::Read(const Piece& piece, const IndexedChunk& chunk) const {
    // Mapped only while it is read: on Windows a mapped file could not be replaced.
    const std::shared_ptr<const platform::MappedFile> file =
        platform::MappedFile::Open(m_root + "/" + m_diskPaths[piece.file]);
    if (!file || file->Bytes().size() < piece.offset + chunk.size) return std::nullopt;
    const std::span<const std::uint8_t> bytes = file->Bytes().subspan(piece.offset, chunk.size);
    if (Sha256Of(bytes) != chunk.sha256) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace zarn
