// Chunks the install already holds, taken from the disk instead of the
// network (a patch that changes a few kilobytes of a large file then fetches a
// chunk or two). Where they are is known in two ways: the index kept at the
// last landing (InstalledIndex) places the chunks of every file it names that
// still has the size it gives, without reading it, so that a file the next
// release renames or copies is made from the old one's bytes; and the current
// copy of a file the update replaces that the kept index does not place is cut
// with the release's chunker, once per run. Either is only a lead: a piece is
// read again, and checked against the chunk's SHA-256, when it is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/Sha256.h"
#include "release/ReleaseIndex.h"

namespace zarn {

class LocalChunks {
public:
    explicit LocalChunks(std::string root) : m_root(std::move(root)) {}

    // The files of `installed` (the index kept at the last landing) whose copy
    // below the root has the size it gives: their chunks are known where it
    // puts them, and they are not cut. Before any AddFile.
    void AddInstalled(const ReleaseIndex& installed);
    // Cuts the file at `path` (a server path, below the root), once, unless
    // the installed index placed its chunks.
    void AddFile(const PathField& path);
    // Whether a file has a piece with `chunk`'s SHA-256 (not read again yet).
    bool Has(const IndexedChunk& chunk) const { return m_pieces.contains(chunk.sha256); }
    // The plain bytes of `chunk` from a file that has it; nothing when none
    // has it (or they changed since they were cut or installed).
    std::optional<std::vector<std::uint8_t>> Take(const IndexedChunk& chunk) const;

    // Bytes taken from the disk so far.
    std::uint64_t TakenBytes() const { return m_takenBytes; }
    // Files cut so far, and files whose chunks the installed index placed.
    std::size_t CutFiles() const { return m_cutFiles; }
    std::size_t PlacedFiles() const { return m_placedFiles; }

private:
    struct Piece {
        std::size_t file = 0;  // in m_diskPaths
        std::uint64_t offset = 0;
    };
    std::size_t AddDiskPath(std::string diskPath);
    // `first`: tried before the places known so far; otherwise after them, if there are few.
    void AddPiece(const Sha256Digest& name, Piece piece, bool first);
    std::optional<std::vector<std::uint8_t>> Read(const Piece& piece, const IndexedChunk& chunk) const;

    std::string m_root;
    std::vector<std::string> m_diskPaths;  // of the files cut or placed, below the root
    std::set<std::u16string> m_seen;       // server paths of the files cut or placed: not cut (again)
    // Where each chunk was seen: a cut's places (read in this run) before the installed index's.
    std::multimap<Sha256Digest, Piece> m_pieces;
    std::size_t m_cutFiles = 0;
    std::size_t m_placedFiles = 0;
    mutable std::uint64_t m_takenBytes = 0;
};

}  // namespace zarn
