// One round of chunk requests of an HTTP release: the chunks of the next few
// files (or the next part of one large file), each distinct chunk requested
// once, and their bytes given on in the files' order as soon as every chunk
// before them is in, while the later ones still arrive. A chunk the install
// already holds in a local file, or that an earlier run kept in the chunk
// store, is not requested at all; a fetched one goes into the store. A round
// that fails in part is fetched again for the requests that did not end
// whole; what was given on stays given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/HttpFetcher.h"
#include "release/ReleaseIndex.h"
#include "update/ChunkStore.h"
#include "update/HttpOutcome.h"
#include "update/LocalChunks.h"

namespace zarn {

// Where a batch's chunks go, in order. False from any of these stops the
// batch: the run has ended.
class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    // `file` begins; `wholeInBatch`: all its chunks are in this batch.
    virtual bool FileStarts(const IndexedFile& file, bool wholeInBatch) = 0;
    // The next chunk: its stored bytes, or (`plain`) its plain bytes from a local file.
    virtual bool ChunkArrived(std::vector<std::uint8_t> bytes, bool plain) = 0;
    // Its last chunk has been given on.
    virtual bool FileEnds() = 0;
};

class ChunkBatch : public http::HttpReceiver {
public:
    struct Segment {
        const IndexedFile* file = nullptr;
        std::size_t firstChunk = 0;
        std::size_t endChunk = 0;  // one past the last chunk in this batch
    };

    // `local` and `store` (either may be null) are asked for each chunk first.
    ChunkBatch(std::vector<Segment> segments, ChunkSink& sink, const LocalChunks* local, const ChunkStore* store);

    // The requests of the next round: every one that has not ended whole.
    const std::vector<http::HttpRequest>& NextRound();
    // How the last round went: Ok when every chunk has been given on, else
    // the gravest failure among its requests (a refusal, a missing chunk
    // before a link to retry).
    HttpOutcome RoundOutcome() const { return m_outcome; }
    bool Finished() const { return m_segment == m_segments.size(); }
    bool Stopped() const { return m_stopped; }
    // Stored bytes of the chunks the round requests.
    std::uint64_t StoredBytes() const { return m_storedBytes; }

    bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) override;
    void OnDone(std::size_t index, const http::FetchResult& result) override;

private:
    struct Request {
        const IndexedChunk* chunk = nullptr;
        std::vector<std::uint8_t> body;
        std::size_t uses = 0;  // chunks of the batch it serves and that are still to be given on
        bool done = false;
        bool plain = false;  // plain bytes from a local file or the store, not fetched
    };
    // A request for `chunk`, done already when a local file or the store has it.
    Request Prepared(const IndexedChunk& chunk, const LocalChunks* local);
    // Gives on whatever is in, in order.
    void Advance();
    void Fail(HttpOutcome outcome);

    std::vector<Segment> m_segments;
    ChunkSink& m_sink;
    const ChunkStore* m_store;
    std::vector<Request> m_requests;
    std::vector<std::size_t> m_requestOf;  // per chunk of the batch, in order
    std::vector<std::size_t> m_segmentStart;  // per segment, its first entry in m_requestOf
    std::vector<std::size_t> m_round;  // the requests of the round, by their index in it
    std::vector<http::HttpRequest> m_roundRequests;
    std::uint64_t m_storedBytes = 0;
    HttpOutcome m_outcome = HttpOutcome::Ok;
    bool m_stopped = false;

    // Where the giving-on stands.
    std::size_t m_segment = 0;
    std::size_t m_chunk = 0;  // within the segment's file
    bool m_fileStarted = false;
};

}  // namespace zarn
