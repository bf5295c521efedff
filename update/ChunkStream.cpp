#include "update/ChunkStream.h"

#include <algorithm>

#include "release/PackRanges.h"
#include "release/ReleaseLayout.h"

namespace zarn {
namespace {

// Graver outcomes decide what a failed Fetch means: a stop before a refusal,
// a refusal before a missing pack or range, before a link to retry.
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

ChunkStream::ChunkStream(const ReleaseIndex& index, ChunkSink& sink, const LocalChunks* local, ChunkStore* store)
    : m_index(index), m_sink(sink), m_local(local), m_store(store) {}

// --- Files joining, chunks given on --------------------------------------------------

void ChunkStream::Pump() {
    Advance();
    JoinFiles();
    Advance();
}

void ChunkStream::JoinFiles() {
    while (!m_stopped && m_aheadBytes < kWindowBytes) {
        const IndexedFile* file = m_sink.NextFile();
        if (file == nullptr) return;
        Join(*file);
    }
}

void ChunkStream::Join(const IndexedFile& file) {
    JoinedFile joined{.file = &file, .chunks = {}};
    joined.chunks.reserve(file.chunks.size());
    for (const IndexedChunk& indexed : file.chunks) joined.chunks.push_back(&ChunkFor(indexed));
    m_files.push_back(std::move(joined));
}

ChunkStream::Chunk& ChunkStream::ChunkFor(const IndexedChunk& indexed) {
    std::unique_ptr<Chunk>& slot = m_chunks[indexed.sha256];
    if (!slot) {
        slot = std::make_unique<Chunk>();
        slot->indexed = &indexed;
        if (m_local && m_local->Has(indexed)) {
            slot->source = Source::Local;
        } else if (m_store && m_store->Has(indexed)) {
            slot->source = Source::Store;
        } else {
            m_aheadBytes += indexed.stored;
            Want(*slot);
        }
    }
    ++slot->uses;
    return *slot;
}

void ChunkStream::Want(Chunk& chunk) {
    chunk.source = Source::Network;
    m_wanted[{chunk.indexed->pack, chunk.indexed->offset}] = &chunk;
}

void ChunkStream::Advance() {
    while (!m_stopped && !m_files.empty() && m_sink.MayGoOn()) {
        JoinedFile& head = m_files.front();
        if (!head.started) {
            head.started = true;
            if (!m_sink.FileStarts(*head.file)) {
                m_stopped = true;
                return;
            }
        }
        if (head.given < head.chunks.size()) {
            if (!GiveOn(head)) return;
            continue;
        }
        m_files.pop_front();
        ++m_filesGiven;
        if (!m_sink.FileEnds()) m_stopped = true;
    }
}

bool ChunkStream::GiveOn(JoinedFile& joined) {
    Chunk& chunk = *joined.chunks[joined.given];
    std::optional<std::vector<std::uint8_t>> bytes;
    switch (chunk.source) {
        case Source::Local: bytes = m_local->Take(*chunk.indexed); break;
        case Source::Store: bytes = m_store->Load(*chunk.indexed); break;
        case Source::Network:
            if (!chunk.arrived) return false;
            // The last place that uses the bytes takes them; any before take a copy.
            bytes = chunk.uses == 1 ? std::move(chunk.bytes) : chunk.bytes;
            break;
    }
    if (!bytes && chunk.source == Source::Local && m_store && m_store->Has(*chunk.indexed)) {
        // The local copy changed since it was found; an earlier run kept the chunk.
        chunk.source = Source::Store;
        return true;
    }
    if (!bytes) {
        // Changed or lost since it was found: it is fetched after all.
        m_aheadBytes += chunk.indexed->stored;
        Want(chunk);
        RewindScan();
        return false;
    }
    const bool plain = chunk.source != Source::Network;
    ++joined.given;
    if (--chunk.uses == 0) Release(chunk);
    if (!m_sink.ChunkArrived(std::move(*bytes), plain)) m_stopped = true;
    return !m_stopped;
}

void ChunkStream::Release(Chunk& chunk) {
    if (chunk.source == Source::Network) {
        m_aheadBytes -= chunk.indexed->stored;
        m_heldBytes -= chunk.indexed->stored;
    }
    m_chunks.erase(chunk.indexed->sha256);
}

// --- Requests -----------------------------------------------------------------------

void ChunkStream::RewindScan() {
    m_scanFile = m_filesGiven;
    m_scanChunk = m_files.empty() ? 0 : m_files.front().given;
}

ChunkStream::Chunk* ChunkStream::FirstWanted() {
    if (m_scanFile < m_filesGiven) RewindScan();
    if (m_scanFile == m_filesGiven && !m_files.empty()) m_scanChunk = std::max(m_scanChunk, m_files.front().given);
    for (; m_scanFile - m_filesGiven < m_files.size(); ++m_scanFile, m_scanChunk = 0) {
        const JoinedFile& joined = m_files[m_scanFile - m_filesGiven];
        for (; m_scanChunk < joined.chunks.size(); ++m_scanChunk) {
            Chunk& chunk = *joined.chunks[m_scanChunk];
            if (chunk.source == Source::Network && !chunk.requested && !chunk.arrived) return &chunk;
        }
    }
    return nullptr;
}

bool ChunkStream::IsNextToGiveOn(const Chunk& chunk) const {
    if (m_files.empty()) return false;
    const JoinedFile& head = m_files.front();
    return head.given < head.chunks.size() && head.chunks[head.given] == &chunk;
}

bool ChunkStream::HasRequests() {
    if (m_stopped || !m_sink.MayGoOn()) return false;
    const Chunk* first = FirstWanted();
    return first != nullptr && (m_heldBytes < kWindowBytes || IsNextToGiveOn(*first));
}

void ChunkStream::BeginFetch() {
    m_requests.clear();
    m_outcome = HttpOutcome::Ok;
}

std::optional<http::HttpRequest> ChunkStream::NextRequest() {
    if (m_sink.Ended()) m_stopped = true;
    // After a failure the requests under way end; the caller decides what next.
    if (m_stopped || m_outcome != HttpOutcome::Ok) return std::nullopt;
    JoinFiles();
    if (!HasRequests()) return std::nullopt;
    Chunk* first = FirstWanted();
    // The run of chunks that follow it in its pack, as far as they are wanted
    // and fit in one range (a chunk larger than a range is fetched on its own).
    Request request;
    std::uint64_t length = 0;
    for (Chunk* chunk = first;
         chunk != nullptr && (request.chunks.empty() || length + chunk->indexed->stored <= kMaxRangeBytes);) {
        length += chunk->indexed->stored;
        chunk->requested = true;
        m_heldBytes += chunk->indexed->stored;
        m_wanted.erase({chunk->indexed->pack, chunk->indexed->offset});
        request.chunks.push_back(chunk);
        const auto next = m_wanted.find({chunk->indexed->pack, chunk->indexed->offset + chunk->indexed->stored});
        chunk = next == m_wanted.end() ? nullptr : next->second;
    }
    const IndexedChunk& head = *request.chunks.front()->indexed;
    m_requests.push_back(std::move(request));
    return http::HttpRequest{.url = PackPath(m_index.packs[head.pack].sha256),
                             .range = http::ByteRange{.first = head.offset, .length = length}};
}

bool ChunkStream::OnBody(std::size_t index, std::span<const std::uint8_t> bytes) {
    if (m_sink.Ended()) m_stopped = true;
    if (m_stopped) return false;
    Request& request = m_requests[index];
    while (!bytes.empty()) {
        // Never more than the index says the range holds.
        if (request.filling == request.chunks.size()) return false;
        Chunk& chunk = *request.chunks[request.filling];
        const std::size_t wanted = chunk.indexed->stored - chunk.bytes.size();
        const std::size_t take = std::min(wanted, bytes.size());
        if (chunk.bytes.empty()) chunk.bytes.reserve(chunk.indexed->stored);
        chunk.bytes.insert(chunk.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (chunk.bytes.size() < chunk.indexed->stored) continue;
        chunk.requested = false;
        chunk.arrived = true;
        // Kept until the update has landed, so that a stopped run goes on from here.
        if (m_store) m_store->Save(*chunk.indexed, chunk.bytes);
        ++request.filling;
    }
    Advance();
    return !m_stopped;
}

void ChunkStream::OnDone(std::size_t index, const http::FetchResult& result) {
    Request& request = m_requests[index];
    HttpOutcome outcome = ClassifyFetch(result);
    const bool whole = request.filling == request.chunks.size();
    // A whole answer that ends early: the pack is not what the index says.
    if (outcome == HttpOutcome::Ok && !whole) outcome = HttpOutcome::Refused;
    // The link broke after every chunk had arrived: nothing is missing.
    if (whole && (outcome == HttpOutcome::Retry || outcome == HttpOutcome::Unreachable)) outcome = HttpOutcome::Ok;
    if (outcome != HttpOutcome::Ok) FailRequest(request, outcome);
    Advance();
}

void ChunkStream::FailRequest(Request& request, HttpOutcome outcome) {
    // What arrived whole stays; the rest is wanted again.
    for (std::size_t i = request.filling; i < request.chunks.size(); ++i) {
        Chunk& chunk = *request.chunks[i];
        chunk.bytes = {};
        chunk.requested = false;
        m_heldBytes -= chunk.indexed->stored;
        Want(chunk);
    }
    request.filling = request.chunks.size();
    RewindScan();
    Fail(outcome);
}

void ChunkStream::Fail(HttpOutcome outcome) {
    if (Gravity(outcome) > Gravity(m_outcome)) m_outcome = outcome;
}

}  // namespace zarn
