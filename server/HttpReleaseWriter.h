// `zarn-update-server http-release`: writes a release of a published folder
// into a web root, for launchers that update over HTTP(S):
//   packs/<sha256>.pack      each file cut into content-defined chunks, each
//                            zstd-compressed and stored once, one after another
//                            in packs named by the SHA-256 of their bytes; the
//                            chunks of the current release stay in its packs,
//                            which are never rewritten (server/ChunkPacker.h)
//   indexes/<sha256>.idx     the release's index, named by its own SHA-256
//   release.txt (+.minisig)  the pointer to the current release, signed
// Packs and index are flushed to disk before the pointer is renamed into
// place, so a reader sees the old release or the new one, never half of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "release/ContentChunker.h"
#include "release/ReleaseIndex.h"
#include "release/ReleasePointer.h"
#include "server/ChunkPacker.h"
#include "server/HttpReleaseOptions.h"
#include "server/PatchSize.h"

namespace zarn::server {

struct SourceFile;

// The average chunk size releases are cut at unless --average-chunk says
// otherwise (launchers cut their local files at this one to reuse chunks).
inline constexpr std::uint32_t kDefaultAverageChunk = kReleaseAverageChunk;

// The size new packs are closed at unless --pack-size says otherwise. A run of
// chunks ends where its pack does, so at 2 MiB a request (kMaxRangeBytes) a
// fresh install of 64 MiB packs takes at most one request in 32 more than of
// endless ones; CDNs and caching proxies keep objects of this size whole (a
// CDN that fetches the whole object on its first range request fetches at
// most this much from the origin for it); and since a pack must stay while
// any chunk in it is in use, smaller packs let the space of old releases go
// sooner. --pack-size is for CDNs that cache smaller objects only.
inline constexpr std::uint64_t kDefaultPackSize = 64 * 1024 * 1024;

struct HttpReleaseSummary {
    ReleasePointer pointer;
    std::string indexPath;  // relative to the web root
    std::uint64_t indexStored = 0;  // bytes of the index as launchers fetch it (StoredIndexPath)
    std::size_t files = 0;
    std::uint64_t bytes = 0;  // plain bytes of all files
    // Distinct chunks stored anew in new packs, and those left where the web
    // root's current release has them.
    PackedChunks written;
    PackedChunks reused;
    std::size_t missingPacks = 0;  // packs of the current release not in place: their chunks stored anew
    bool signedNow = false;        // signed with --sign-key
    // What launchers download for this release: a fresh install, and (when the
    // web root held a readable release before) a player of that release.
    DownloadSize fresh;
    std::optional<std::uint64_t> previousRelease;
    DownloadSize patch;
    std::string previousUnreadable;  // why the previous release could not be compared, if it could not
};

class HttpReleaseWriter {
public:
    explicit HttpReleaseWriter(HttpReleaseSettings settings);

    // The whole release; false with a reason (the web root's pointer then
    // still names the previous release).
    bool Write(HttpReleaseSummary& summary, std::string& error);

private:
    bool ReleaseNumber(std::uint64_t& release, std::string& error) const;
    bool CollectFiles(std::vector<SourceFile>& files, std::string& error) const;
    bool AddFile(const SourceFile& source, IndexedFile& file, ChunkPacker& packer, HttpReleaseSummary& summary,
                 std::string& error);
    bool NameChunks(std::span<const std::uint8_t> bytes, const std::vector<std::uint64_t>& ends, IndexedFile& file,
                    std::string& error) const;
    bool WriteIndex(const ReleaseIndex& index, HttpReleaseSummary& summary, std::string& error);
    static void MeasureDownloads(const ReleaseIndex& index, const std::optional<PreviousRelease>& previous,
                                 HttpReleaseSummary& summary);
    bool PublishPointer(HttpReleaseSummary& summary, std::string& error) const;
    bool SignPointer(const std::string& pointerText, std::string& error) const;

    HttpReleaseSettings m_settings;
    std::string m_webRoot;
    std::vector<std::uint8_t> m_storedIndex;  // the release's index as launchers fetch it, copied beside the pointer
    unsigned m_threads;
};

// The whole command: exit status 0, 1 on failure, 2 on a bad command line.
int RunHttpReleaseCommand(const std::vector<std::string>& args);

}  // namespace zarn::server
