// An HTTP release as a source of files: the signed pointer and the index it
// names stand for the server's list (and for the manifest: the index gives
// every file's SHA-256), then the files the run asks for are fetched as their
// content-addressed chunks, runs of them out of the release's packs, several
// requests in flight and a new one as soon as one ends (ChunkStream), and
// handed over in the run's order as soon as their chunks are in. A large file
// is handed over when it begins and unpacks while the rest of it arrives.
// Failed requests are fetched again after the run's pauses; a stop cancels the
// transfers under way at once. Chunks the install already holds (LocalChunks:
// where the index kept at the last landing places them, InstalledIndex, or in
// the copies of the files replaced) are not fetched, and fetched ones are kept
// in the chunk store until the update has landed (ChunkStore), so that a run
// that stops half-way is taken up where it was; the room for the update counts them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <unordered_map>

#include "http/HttpFetcher.h"
#include "release/ReleaseIndex.h"
#include "update/ChunkStore.h"
#include "update/ChunkStream.h"
#include "update/FileSource.h"
#include "update/HttpReleaseList.h"
#include "update/InstalledIndex.h"
#include "update/LocalChunks.h"
#include "update/TextId.h"
#include "update/ZstdChunkPayload.h"

namespace zarn {

class UpdateRun;

class HttpFileSource : public FileSource, private ChunkSink {
public:
    // A file larger than this (stored) is handed over when it begins when the
    // install side shares its decoding; one larger than the stream's window always.
    static constexpr std::uint64_t kEarlyFileBytes = 8 * 1024 * 1024;
    // The stored bytes of a file handed over early that may wait for its
    // unpacking; the stream waits beyond this.
    static constexpr std::uint64_t kMaxAheadBytes = 16 * 1024 * 1024;

    HttpFileSource(UpdateRun& run, const http::HttpFetcherSettings& settings, std::stop_token stop,
                   std::function<void()> wakeWorker);
    ~HttpFileSource() override;
    HttpFileSource(const HttpFileSource&) = delete;
    HttpFileSource& operator=(const HttpFileSource&) = delete;

    bool Step() override;

private:
    bool StepConnect();
    bool StepNextFile();
    bool StepRetryPause();
    void TakeRelease(FetchedRelease release);
    bool FinishFiles();
    void FetchChunks();
    void EndFailedFetch(HttpOutcome failure);
    void RetryOrFail(TextId finalError);
    // The chunks of the installed files that the kept index places, once a run.
    void PlaceInstalledChunks();
    // The stored bytes of the planned files' distinct chunks that the store
    // will have to keep: the run counts them in the room the update needs.
    std::uint64_t StoreBytesFor(std::span<const FileRecord> planned);
    // One diagnostic line: files cut, files placed, bytes taken from the disk.
    void SayLocalChunks() const;

    // ChunkSink: the files in the run's order, their chunks in order.
    const IndexedFile* NextFile() override;
    bool MayGoOn() override;
    bool Ended() override;
    bool FileStarts(const IndexedFile& file) override;
    bool ChunkArrived(std::vector<std::uint8_t> bytes, bool plain) override;
    bool FileEnds() override;

    UpdateRun& m_run;
    const std::function<void()> m_wakeWorker;
    std::unique_ptr<http::HttpFetcher> m_fetcher;
    // Cancels the fetcher when the run is stopped; goes before the fetcher.
    std::optional<std::stop_callback<std::function<void()>>> m_cancelOnStop;
    bool m_listTaken = false;
    bool m_saidUnsigned = false;
    bool m_saidApplying = false;
    std::uint64_t m_retryAtMs = 0;

    ReleaseIndex m_index;
    std::unordered_map<std::u16string_view, const IndexedFile*> m_byPath;  // views into m_index
    // Chunks the install has already: in the local copies of the files it
    // replaces, and in the store an earlier run of this release left.
    std::unique_ptr<LocalChunks> m_local;
    bool m_localPlaced = false;  // the kept index's places are in m_local
    InstalledIndex m_installed;
    ChunkStore m_store;
    Sha256Digest m_releaseIndex{};  // what the store is for
    bool m_storeOpened = false;

    // The chunks of the files to fetch; made once the release is taken.
    std::unique_ptr<ChunkStream> m_stream;
    std::size_t m_joined = 0;  // files that joined the stream and are not handed over yet
    // The file whose chunks are being given on.
    std::shared_ptr<ZstdChunkPayload> m_payload;
    const IndexedFile* m_payloadFile = nullptr;
    std::size_t m_payloadChunks = 0;  // given on so far
    bool m_payloadEarly = false;
    std::uint64_t m_payloadArrived = 0;  // stored bytes of the chunks given on
};

}  // namespace zarn
