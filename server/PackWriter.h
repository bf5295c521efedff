// Writes the packs of a release into the web root's packs/: the stored forms of
// new chunks appended one after another, a pack closed before the next chunk
// would take it past its target size (a chunk larger than that fills a pack of
// its own). Each pack is written under a hidden temporary name (a dot-name the
// web server does not serve), hashed while it is written, flushed to disk and
// then renamed to the SHA-256 of its bytes (release/ReleaseLayout.h PackPath),
// so a pack's name is never seen over partial content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/Sha256.h"
#include "platform/FolderHandle.h"
#include "platform/OutputFile.h"
#include "release/ReleaseIndex.h"

namespace zarn::server {

class PackWriter {
public:
    PackWriter(std::string webRoot, std::uint64_t targetSize);
    // A pack not finished yet is dropped with its temporary file.
    ~PackWriter();
    PackWriter(const PackWriter&) = delete;
    PackWriter& operator=(const PackWriter&) = delete;

    struct Place {
        std::uint32_t pack = 0;    // this writer's pack: an index into Packs()
        std::uint64_t offset = 0;  // where the chunk's stored form begins in it
    };
    // Appends one chunk's stored form; nothing when the pack cannot be written.
    std::optional<Place> Append(std::span<const std::uint8_t> stored);
    // Closes the pack being written, if there is one. False when it cannot be
    // flushed or renamed.
    bool Finish();

    // The packs closed so far, in the order they were written.
    const std::vector<IndexedPack>& Packs() const { return m_packs; }
    std::uint64_t BytesWritten() const { return m_written; }

private:
    bool Open();
    bool Close();
    void Drop();

    std::string m_webRoot;
    std::uint64_t m_targetSize;
    platform::FolderHandle m_folder;  // packs/, once the first pack is opened
    platform::OutputFile m_file;      // the pack being written, under its temporary name
    bool m_writing = false;           // that temporary file is there
    std::unique_ptr<Sha256> m_hash;   // of its bytes so far
    std::uint64_t m_size = 0;
    std::vector<IndexedPack> m_packs;
    std::uint64_t m_written = 0;
};

}  // namespace zarn::server
