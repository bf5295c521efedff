// An HTTP release as a source of files: the signed pointer and the index it
// names stand for the server's list (and for the manifest: the index gives
// every file's SHA-256), then each file the run asks for is fetched as its
// content-addressed chunks, several requests in flight, in rounds of a
// bounded size (ChunkBatch), and handed over in the run's order as soon as
// its chunks are in. A large file is handed over when it begins and unpacks
// while the rest of it arrives. Failed requests are fetched again after the
// run's pauses; a stop cancels the transfers under way at once. Chunks the
// install already holds (LocalChunks) are not fetched, and fetched ones are
// kept in the chunk store until the update has landed (ChunkStore), so that
// a run that stops half-way is taken up where it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <unordered_map>

#include "http/HttpFetcher.h"
#include "release/ReleaseIndex.h"
#include "update/ChunkBatch.h"
#include "update/ChunkStore.h"
#include "update/FileSource.h"
#include "update/HttpReleaseList.h"
#include "update/LocalChunks.h"
#include "update/TextId.h"
#include "update/ZstdChunkPayload.h"

namespace zarn {

class UpdateRun;

class HttpFileSource : public FileSource, private ChunkSink {
public:
    // The stored bytes one round of requests fetches at most (and so holds
    // in memory before they are handed over).
    static constexpr std::uint64_t kRoundBytes = 16 * 1024 * 1024;
    // A file larger than this (stored) is handed over when it begins.
    static constexpr std::uint64_t kEarlyFileBytes = 8 * 1024 * 1024;
    // The stored bytes of a file handed over early that may wait for its
    // unpacking; its next round waits beyond this.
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
    // The next round: the rest of a file handed over early, or the files to
    // fetch next, as many as fit.
    std::unique_ptr<ChunkBatch> NextBatch();
    void FetchRound();
    void EndFailedRound(HttpOutcome failure);
    void RetryOrFail(TextId finalError);

    // ChunkSink: the chunks in order.
    bool FileStarts(const IndexedFile& file, bool wholeInBatch) override;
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
    ChunkStore m_store;
    Sha256Digest m_releaseIndex{};  // what the store is for
    bool m_storeOpened = false;

    // The round under way, or to fetch again after a pause.
    std::unique_ptr<ChunkBatch> m_batch;
    // The file whose chunks are being given on.
    std::shared_ptr<ZstdChunkPayload> m_payload;
    const IndexedFile* m_payloadFile = nullptr;
    std::size_t m_payloadChunks = 0;  // given on so far
    bool m_payloadEarly = false;
    std::uint64_t m_payloadArrived = 0;  // stored bytes of the chunks given on
    // A file handed over early with chunks still to fetch: the next round goes on from here.
    const IndexedFile* m_continueFile = nullptr;
    std::size_t m_continueChunk = 0;
};

}  // namespace zarn
