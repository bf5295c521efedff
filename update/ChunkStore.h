// The chunks of an HTTP release fetched so far, kept beside Game (never inside
// it) in zarn-staging/ until the update has landed: a launcher killed,
// cancelled or cut off goes on from them and fetches again only what was in
// flight. The chunks go one after another into one log file (a record: the
// chunk's SHA-256, its stored size, its stored bytes), so keeping thousands of
// chunks costs one file, not thousands. Nothing is flushed: a chunk is
// checked again when it is read back, one that is not right is fetched again,
// and a record a crash cut short is cut off when the log is opened. The store
// belongs to one release: a store kept for another is emptied first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/Sha256.h"
#include "platform/FolderHandle.h"
#include "platform/LogFile.h"
#include "release/ReleaseIndex.h"

namespace zarn {

inline constexpr const char* kChunkStoreFolder = "zarn-staging";

class ChunkStore {
public:
    // The store in `root` (the install folder) for the release whose index
    // has `index`. False when it cannot be made (the update goes on without it).
    bool Open(const std::string& root, const Sha256Digest& index);
    bool IsOpen() const { return m_log.IsOpen(); }

    // Whether the store holds a chunk of that name and stored size (not read yet: Load checks it).
    bool Has(const IndexedChunk& chunk) const;
    // The plain bytes of `chunk` when the store has it right (decoded and checked).
    std::optional<std::vector<std::uint8_t>> Load(const IndexedChunk& chunk) const;
    // Keeps `stored`, the stored bytes of `chunk` as they were fetched.
    void Save(const IndexedChunk& chunk, std::span<const std::uint8_t> stored);
    // The stored bytes kept so far.
    std::uint64_t KeptBytes() const { return m_keptBytes; }

    // Lets go of the log (a file held open cannot be removed on Windows).
    void Close();

    // The update has landed: the store goes, whatever release it was for
    // (its owner closes it first).
    static void Remove(const std::string& root);
    // The chunks (names and stored sizes) the store in `root` keeps for the
    // release whose index has `index`, read without changing anything: none
    // when it keeps another release's.
    static std::map<Sha256Digest, std::uint32_t> Kept(const std::string& root, const Sha256Digest& index);

private:
    struct Place {
        std::uint64_t offset = 0;  // of the stored bytes in the log
        std::uint32_t stored = 0;
    };
    using RecordSeen = std::function<void(const Sha256Digest& name, std::uint64_t offset, std::uint32_t stored)>;
    // Reads the log's records; a record cut short, and all after it, goes.
    void ReadLog();
    // Calls `seen` for each whole record (`offset`: of its stored bytes) up to
    // the first one that is not; where that one begins.
    static std::uint64_t ReadRecords(const platform::LogFile& log, const RecordSeen& seen);
    static void Empty(const platform::FolderHandle& folder, const std::string& path);

    platform::FolderHandle m_folder;
    platform::LogFile m_log;
    std::uint64_t m_end = 0;          // where the next record goes
    std::uint64_t m_writtenBack = 0;  // up to where the log was last sent on to the disk
    std::map<Sha256Digest, Place> m_places;
    std::uint64_t m_keptBytes = 0;
};

}  // namespace zarn
