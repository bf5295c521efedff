/*
 * Indexes pieces of files on disk by SHA-256 and returns a wanted chunk's bytes when one matches.
 * AddFile maps and cuts a file, recording each piece's path and offset but not its bytes. Take
 * finds only what earlier AddFile calls recorded, and hashes the range again before copying it
 * out.
 */
#include "update/LocalChunks.h"

#include "files/ServerPath.h"
#include "files/Sha256.h"
#include "platform/MappedFile.h"
#include "release/ContentChunker.h"

namespace zarn {
void LocalChunks::AddFile(const PathField& path) {
    // Marked before the file is opened, so a missing or empty one is not tried again.
    const auto [cut, added] = m_cut.emplace(std::u16string(PathView(path)), true);
    if (!added) return;
    const std::optional<std::string> diskPath = DiskPathOf(path);
    if (!diskPath) return;
    const std::shared_ptr<const platform::MappedFile> file = platform::MappedFile::Open(m_root + "/" + *diskPath);
    if (!file || file->Bytes().empty()) return;
    const std::span<const std::uint8_t> bytes = file->Bytes();
    const ChunkerParams params = ChunkerParamsForAverage(kReleaseAverageChunk).value();
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ChunkEnds(bytes, params)) {
        // Each end is the next piece's begin: ends 100 and 250 give offsets 0 and 100. Of equal
        // pieces, emplace keeps the first.
        if (const auto digest = Sha256Of(bytes.subspan(begin, end - begin)))
            m_pieces.emplace(*digest, Piece{*diskPath, begin});
        begin = end;
    }
}

std::optional<std::vector<std::uint8_t>> LocalChunks::Take(const IndexedChunk& chunk) const {
    const auto found = m_pieces.find(chunk.sha256);
    if (found == m_pieces.end()) return std::nullopt;
    // Mapped only while it is read: on Windows a mapped file could not be replaced.
    const std::shared_ptr<const platform::MappedFile> file =
        platform::MappedFile::Open(m_root + "/" + found->second.diskPath);
    // Must precede subspan, which does not check its range: the file may have shrunk.
    if (!file || file->Bytes().size() < found->second.offset + chunk.size) return std::nullopt;
    const std::span<const std::uint8_t> bytes = file->Bytes().subspan(found->second.offset, chunk.size);
    if (Sha256Of(bytes) != chunk.sha256) return std::nullopt;
    m_takenBytes += chunk.size;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace zarn
