// `zarn-update-server http-release`: writes a release of a published folder
// into a web root, for launchers that update over HTTP(S):
//   chunks/ab/<sha256>.zst   each file cut into content-defined chunks, named
//                            by the SHA-256 of their plain bytes, zstd-compressed;
//                            chunks already there are reused, never rewritten
//   indexes/<sha256>.idx     the release's index, named by its own SHA-256
//   release.txt (+.minisig)  the pointer to the current release, signed
// Chunks and index are flushed to disk before the pointer is renamed into
// place, so a reader sees the old release or the new one, never half of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "release/ContentChunker.h"
#include "release/ReleaseIndex.h"
#include "release/ReleasePointer.h"
#include "server/HttpReleaseOptions.h"
#include "server/PatchSize.h"

namespace zarn::server {

struct SourceFile;

// The average chunk size releases are cut at unless --average-chunk says
// otherwise (launchers cut their local files at this one to reuse chunks).
inline constexpr std::uint32_t kDefaultAverageChunk = kReleaseAverageChunk;

struct HttpReleaseSummary {
    ReleasePointer pointer;
    std::string indexPath;  // relative to the web root
    std::size_t files = 0;
    std::uint64_t bytes = 0;  // plain bytes of all files
    std::size_t newChunks = 0;
    std::uint64_t newStored = 0;  // bytes written into chunks/
    std::size_t reusedChunks = 0;
    std::uint64_t reusedStored = 0;
    bool signedNow = false;  // signed with --sign-key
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
    bool AddFile(const SourceFile& source, IndexedFile& file, HttpReleaseSummary& summary, std::string& error);
    bool StoreNewChunks(std::span<const std::uint8_t> bytes, const std::vector<std::uint64_t>& ends, IndexedFile& file,
                        HttpReleaseSummary& summary, std::string& error);
    bool WriteIndex(const ReleaseIndex& index, HttpReleaseSummary& summary, std::string& error) const;
    static void MeasureDownloads(const ReleaseIndex& index, const std::optional<PreviousRelease>& previous,
                                 HttpReleaseSummary& summary);
    bool PublishPointer(HttpReleaseSummary& summary, std::string& error) const;
    bool SignPointer(const std::string& pointerText, std::string& error) const;

    HttpReleaseSettings m_settings;
    std::string m_webRoot;
    unsigned m_threads;
    // This release's chunks by name, with their stored sizes.
    std::unordered_map<std::string, std::uint32_t> m_stored;
};

// The whole command: exit status 0, 1 on failure, 2 on a bad command line.
int RunHttpReleaseCommand(const std::vector<std::string>& args);

}  // namespace zarn::server
