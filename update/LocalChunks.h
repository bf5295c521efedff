// Chunks the install already holds: the current copy of a file that the
// update replaces is cut with the release's chunker, and every piece whose
// SHA-256 a needed chunk has is taken from the disk instead of the network (a
// patch that changes a few kilobytes of a large file then fetches a chunk or
// two). Each file is cut once per run; its pieces are read again, and checked
// again, only when they are taken.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/Sha256.h"
#include "release/ReleaseIndex.h"

namespace zarn {

class LocalChunks {
public:
    explicit LocalChunks(std::string root) : m_root(std::move(root)) {}

    // Cuts the file at `path` (a server path, below the root), once.
    void AddFile(const PathField& path);
    // Whether a file cut before has a piece with `chunk`'s SHA-256 (not read again yet).
    bool Has(const IndexedChunk& chunk) const { return m_pieces.contains(chunk.sha256); }
    // The plain bytes of `chunk` from a file cut before; nothing when no file
    // has it (or it changed since it was cut).
    std::optional<std::vector<std::uint8_t>> Take(const IndexedChunk& chunk) const;
    // Bytes taken from the disk so far.
    std::uint64_t TakenBytes() const { return m_takenBytes; }

private:
    struct Piece {
        std::string diskPath;  // below the root
        std::uint64_t offset = 0;
    };

    std::string m_root;
    std::map<std::u16string, bool> m_cut;  // the files cut so far
    std::map<Sha256Digest, Piece> m_pieces;
    mutable std::uint64_t m_takenBytes = 0;
};

}  // namespace zarn
