/*
 * The constructor ties each chunk of the segments to a request, one per distinct digest, and fills
 * from local sources those it can. NextRound lists the requests still open, and the index given to
 * OnBody and OnDone is a position in that list, so it holds only until NextRound is called again.
 * A request that ends whole calls Advance, which walks the segments in order and halts at the
 * first chunk not yet in. Once the sink answers false, m_stopped stays set and nothing more is
 * given on.
 */
#include "update/ChunkBatch.h"

#include <map>
#include <utility>

#include "release/ReleaseLayout.h"

namespace zarn {
namespace {

// Graver outcomes decide what the round's failure means: a stop before a
// refusal, a refusal before a missing chunk, before a link to retry.
int Gravity(HttpOutcome outcome) {
    switch (outcome) {
        case HttpOutcome::Ok: return 0;
        case HttpOutcome::Retry: return 1;
        case HttpOutcome::Unreachable: return 2;
        case HttpOutcome::Missing: return 3;
        case HttpOutcome::Refused: return 4;
        case HttpOutcome::Cancelled: return 5;
    }
    return 5;
}

}  // namespace

ChunkBatch::ChunkBatch(std::vector<Segment> segments, ChunkSink& sink, const LocalChunks* local,
                       const ChunkStore* store)
    : m_segments(std::move(segments)), m_sink(sink), m_store(store) {
    std::map<Sha256Digest, std::size_t> byName;
    for (const Segment& segment : m_segments) {
        m_segmentStart.push_back(m_requestOf.size());
        for (std::size_t chunk = segment.firstChunk; chunk < segment.endChunk; ++chunk) {
            const IndexedChunk& indexed = segment.file->chunks[chunk];
            // The size of m_requests is the index a new request will get, so the push must follow
            // before the next emplace. For a digest already seen, emplace changes nothing and
            // found leads to the earlier request.
            const auto [found, added] = byName.emplace(indexed.sha256, m_requests.size());
            if (added) m_requests.push_back(Prepared(indexed, local));
            ++m_requests[found->second].uses;
            m_requestOf.push_back(found->second);
        }
    }
    if (!m_segments.empty()) m_chunk = m_segments.front().firstChunk;
}

ChunkBatch::Request ChunkBatch::Prepared(const IndexedChunk& chunk, const LocalChunks* local) {
    Request request;
    request.chunk = &chunk;
    std::optional<std::vector<std::uint8_t>> bytes = local ? local->Take(chunk) : std::nullopt;
    if (!bytes && m_store) bytes = m_store->Load(chunk);
    request.plain = bytes.has_value();
    if (bytes) {
        request.body = std::move(*bytes);
        request.done = true;
    } else {
        m_storedBytes += chunk.stored;
    }
    return request;
}

const std::vector<http::HttpRequest>& ChunkBatch::NextRound() {
    m_round.clear();
    m_roundRequests.clear();
    m_outcome = HttpOutcome::Ok;
    for (std::size_t request = 0; request < m_requests.size(); ++request) {
        if (m_requests[request].done) continue;
        m_round.push_back(request);
        m_roundRequests.push_back({ChunkPath(m_requests[request].chunk->sha256)});
    }
    // Segments of files without chunks (empty files) are given on at once.
    Advance();
    return m_roundRequests;
}

bool ChunkBatch::OnBody(std::size_t index, std::span<const std::uint8_t> bytes) {
    if (m_stopped) return false;
    Request& request = m_requests[m_round[index]];
    // Never more than the index says the stored chunk is.
    if (request.body.size() + bytes.size() > request.chunk->stored) return false;
    if (request.body.empty()) request.body.reserve(request.chunk->stored);
    request.body.insert(request.body.end(), bytes.begin(), bytes.end());
    return true;
}

void ChunkBatch::OnDone(std::size_t index, const http::FetchResult& result) {
    Request& request = m_requests[m_round[index]];
    HttpOutcome outcome = ClassifyFetch(result);
    // A whole answer of another size than the index gives: not the chunk named.
    if (outcome == HttpOutcome::Ok && request.body.size() != request.chunk->stored) outcome = HttpOutcome::Refused;
    if (outcome != HttpOutcome::Ok || m_stopped) {
        // OnBody appends, so a partial body left here would be joined to the bytes of the next
        // try. The request stays not done, which is what puts it into the next round.
        request.body = {};
        if (!m_stopped) Fail(outcome);
        return;
    }
    request.done = true;
    // Save comes before Advance, which may move the body out to the sink.
    if (m_store) m_store->Save(*request.chunk, request.body);
    Advance();
}

void ChunkBatch::Fail(HttpOutcome outcome) {
    // Failures may come in any order: Missing (3) replaces Retry (1), but a later Retry leaves
    // Missing standing.
    if (Gravity(outcome) > Gravity(m_outcome)) m_outcome = outcome;
}

void ChunkBatch::Advance() {
    while (!m_stopped && m_segment < m_segments.size()) {
        const Segment& segment = m_segments[m_segment];
        if (!m_fileStarted && m_chunk == segment.firstChunk) {
            m_fileStarted = true;
            // A segment that begins past chunk 0 continues a file, so the sink hears no new start.
            // m_fileStarted keeps the start from being repeated when Advance comes back to a first
            // chunk it had to wait for.
            if (segment.firstChunk == 0 &&
                !m_sink.FileStarts(*segment.file, segment.endChunk == segment.file->chunks.size())) {
                m_stopped = true;
                break;
            }
        }
        if (m_chunk == segment.endChunk) {
            if (segment.endChunk == segment.file->chunks.size() && !m_sink.FileEnds()) {
                m_stopped = true;
                break;
            }
            ++m_segment;
            m_fileStarted = false;
            if (m_segment < m_segments.size()) m_chunk = m_segments[m_segment].firstChunk;
            continue;
        }
        // m_requestOf runs flat over all segments. With segments of chunks 0 to 2 and 5 to 6 the
        // starts are 0 and 3, so chunk 6 of the second is entry 3 + 6 - 5 = 4.
        Request& request = m_requests[m_requestOf[m_segmentStart[m_segment] + m_chunk - segment.firstChunk]];
        if (!request.done) break;
        // The last chunk that uses a body takes it; any before take a copy.
        std::vector<std::uint8_t> bytes = --request.uses == 0 ? std::move(request.body) : request.body;
        ++m_chunk;
        if (!m_sink.ChunkArrived(std::move(bytes), request.plain)) m_stopped = true;
    }
}

}  // namespace zarn
