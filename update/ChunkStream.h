// The chunks of an HTTP release's files as one stream of range requests, kept
// full without rounds: files join the stream in the order they are to be
// handed over, and whenever the fetcher has a free slot the stream asks for
// the next run of chunks it still needs, consecutive in one pack, as one
// byte-range request (at most kMaxRangeBytes). The bytes it holds (requested
// or arrived, not yet given on) stay below a window; as each chunk arrives it
// goes into the chunk store, and the chunks are given on in the files' order
// as soon as every one before them is there. A chunk that a local file or the
// store already has is not requested; one named several times is requested
// once. A request that fails leaves what arrived of it; the rest is asked for
// again on the next Fetch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "http/HttpFetcher.h"
#include "release/ReleaseIndex.h"
#include "update/ChunkStore.h"
#include "update/HttpOutcome.h"
#include "update/LocalChunks.h"

namespace zarn {

// Where the stream's files come from and its chunks go, in order. False from
// any of the calls that give on stops the stream: the run has ended.
class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    // The next file to join the stream, after those given so far; null when
    // there is none, or none for now (the install side has no room).
    virtual const IndexedFile* NextFile() = 0;
    // Whether the stream may give on and fetch further now: false while a file
    // handed over early waits for its unpacking to catch up.
    virtual bool MayGoOn() = 0;
    // The run has ended (an error, a stop): the stream stops.
    virtual bool Ended() = 0;
    // `file` begins: its first chunk comes next (none for an empty file).
    virtual bool FileStarts(const IndexedFile& file) = 0;
    // The next chunk: its stored bytes, or (`plain`) its plain bytes from a local file or the store.
    virtual bool ChunkArrived(std::vector<std::uint8_t> bytes, bool plain) = 0;
    // Its last chunk has been given on.
    virtual bool FileEnds() = 0;
};

class ChunkStream : public http::HttpRequestSource {
public:
    // The stored bytes the stream holds or has asked for, not yet given on,
    // and (beyond them) the stored bytes of chunks to fetch that joined with
    // their files: the request window and how far ahead files join.
    static constexpr std::uint64_t kWindowBytes = 16 * 1024 * 1024;

    // `local` and `store` (either may be null) are asked for each chunk first.
    ChunkStream(const ReleaseIndex& index, ChunkSink& sink, const LocalChunks* local, ChunkStore* store);

    // Lets files join and gives on what is there (chunks from local files
    // and the store need no request); stops early while the sink says wait.
    void Pump();
    // Every file that joined has been given on.
    bool Empty() const { return m_files.empty(); }
    // Requests are due: a Fetch would have work (not while the sink says wait).
    bool HasRequests();
    // Before each Fetch: the last one's outcome is forgotten.
    void BeginFetch();
    // Ok, or the gravest failure of the last Fetch (a stop before a refusal,
    // before a missing pack or range, before a link to retry).
    HttpOutcome Outcome() const { return m_outcome; }
    // A call of the sink returned false: the run has ended.
    bool Stopped() const { return m_stopped; }

    // --- http::HttpRequestSource ---
    std::optional<http::HttpRequest> NextRequest() override;
    bool OnBody(std::size_t index, std::span<const std::uint8_t> bytes) override;
    void OnDone(std::size_t index, const http::FetchResult& result) override;

private:
    enum class Source { Local, Store, Network };
    struct Chunk {
        const IndexedChunk* indexed = nullptr;
        Source source = Source::Network;
        bool requested = false;  // in a request under way
        bool arrived = false;    // `bytes` holds its stored form
        std::vector<std::uint8_t> bytes;
        std::size_t uses = 0;  // places in joined files still to be given on
    };
    struct JoinedFile {
        const IndexedFile* file = nullptr;
        std::vector<Chunk*> chunks;
        std::size_t given = 0;  // chunks given on so far
        bool started = false;
    };
    struct Request {
        std::vector<Chunk*> chunks;
        std::size_t filling = 0;  // the chunk the next body bytes belong to
        bool ended = false;
    };
    using Place = std::pair<std::uint32_t, std::uint64_t>;  // pack, offset

    void JoinFiles();
    void Join(const IndexedFile& file);
    Chunk& ChunkFor(const IndexedChunk& indexed);
    void Want(Chunk& chunk);
    // Gives on whatever is in, in order.
    void Advance();
    // Gives on the head file's next chunk, or finds it another source to be
    // taken from at once (true); false when it is not there yet.
    bool GiveOn(JoinedFile& joined);
    void Release(Chunk& chunk);
    // The first chunk to fetch that is not requested yet, in the files' order.
    Chunk* FirstWanted();
    // FirstWanted looks from the first chunk not given on again (a chunk before its place is wanted anew).
    void RewindScan();
    // Whether `chunk` is the one the files wait for: it may be asked for even
    // when the window is full, so that the stream always moves on.
    bool IsNextToGiveOn(const Chunk& chunk) const;
    void FailRequest(Request& request, HttpOutcome outcome);
    void Fail(HttpOutcome outcome);

    const ReleaseIndex& m_index;
    ChunkSink& m_sink;
    const LocalChunks* m_local;
    ChunkStore* m_store;

    std::map<Sha256Digest, std::unique_ptr<Chunk>> m_chunks;  // of the joined files, by name
    std::deque<JoinedFile> m_files;                           // joined, in hand-over order
    std::size_t m_filesGiven = 0;                             // given on whole and gone from m_files
    // Where FirstWanted looks from: a file (counted as m_filesGiven is) and a chunk of it.
    std::size_t m_scanFile = 0;
    std::size_t m_scanChunk = 0;
    std::map<Place, Chunk*> m_wanted;                         // to fetch, not requested yet
    std::vector<Request> m_requests;                          // of the Fetch under way, by index
    std::uint64_t m_heldBytes = 0;    // stored bytes requested or arrived, not given on
    std::uint64_t m_aheadBytes = 0;   // stored bytes of network chunks of joined files, not given on
    HttpOutcome m_outcome = HttpOutcome::Ok;
    bool m_stopped = false;
};

}  // namespace zarn
