/*
 * Passes a file's stored chunks from the source thread to the unpacking thread and turns them, in
 * order, into checked plain bytes for the caller's output. Add appends under the mutex and wakes
 * the waiters; TakeChunk blocks until its index is in or StopWaiting has been called. Unpack draws
 * chunks through TakeChunk, decodes them inline or on the pool, and writes them strictly by index,
 * so the source must add them in index order.
 */
#include "update/ZstdChunkPayload.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <span>
#include <utility>

#include "files/ByteSum.h"
#include "update/CheckedChunk.h"
#include "update/DecodedAhead.h"
#include "update/TaskPool.h"

namespace zarn {
namespace {

bool DecodeAndCheck(const IndexedChunk& chunk, std::vector<std::uint8_t>& bytes, bool plain,
                    std::vector<std::uint8_t>& out) {
    std::optional<std::vector<std::uint8_t>> checked = CheckedChunk(chunk, std::move(bytes), plain);
    if (!checked) return false;
    out = std::move(*checked);
    return true;
}

}  // namespace

// Shared by Unpack and the pool task: the task writes `plain` and `ok`, and Unpack reads them only
// after waiting for it.
struct ZstdChunkPayload::Decoded {
    Arrived chunk;
    std::vector<std::uint8_t> plain;
    bool ok = false;
    std::shared_ptr<TaskPool::Task> task;  // when it decodes on the pool
};

ZstdChunkPayload::ZstdChunkPayload(std::vector<IndexedChunk> chunks, std::function<void()> taken)
    : m_chunks(std::move(chunks)), m_taken(std::move(taken)) {
    for (const IndexedChunk& chunk : m_chunks) m_storedTotal += chunk.stored;
    m_arrived.reserve(m_chunks.size());
}

void ZstdChunkPayload::Add(std::vector<std::uint8_t> bytes, bool plain) {
    {
        std::lock_guard lock(m_mutex);
        // Chunks beyond the listed number are dropped, which keeps the equality test in Complete
        // and WaitUntilArrived valid.
        if (m_arrived.size() >= m_chunks.size()) return;
        m_pendingBytes += bytes.size();
        m_arrived.push_back({std::move(bytes), plain});
    }
    m_changed.notify_all();
}

bool ZstdChunkPayload::Complete() const {
    std::lock_guard lock(m_mutex);
    return m_arrived.size() == m_chunks.size();
}

std::uint64_t ZstdChunkPayload::PendingBytes() const {
    std::lock_guard lock(m_mutex);
    return m_pendingBytes;
}

bool ZstdChunkPayload::WorthDecodingAhead(const FileRecord& entry) const {
    return entry.size <= DecodedAhead::kMaxSize && Complete();
}

void ZstdChunkPayload::StopWaiting() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
}

bool ZstdChunkPayload::WaitUntilArrived() {
    std::unique_lock lock(m_mutex);
    // A stop ends the wait but discards nothing: if every chunk is already in, the result is still
    // true.
    m_changed.wait(lock, [&] { return m_stopped || m_arrived.size() == m_chunks.size(); });
    return m_arrived.size() == m_chunks.size();
}

bool ZstdChunkPayload::HasArrived(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_arrived.size();
}

bool ZstdChunkPayload::TakeChunk(std::size_t index, Arrived& chunk) {
    {
        std::unique_lock lock(m_mutex);
        // After a stop, chunks that did arrive are still handed out; only a missing one gives
        // false.
        m_changed.wait(lock, [&] { return m_stopped || index < m_arrived.size(); });
        if (index >= m_arrived.size()) return false;
        chunk = std::move(m_arrived[index]);
        // The slot is emptied, not erased, because the vector's size counts arrivals. Each index
        // can therefore be taken only once.
        m_arrived[index] = {};
        m_pendingBytes -= chunk.bytes.size();
    }
    // Called after the lock is released, so the callback may use PendingBytes or Add without
    // deadlocking.
    if (m_taken) m_taken();
    return true;
}

UnpackResult ZstdChunkPayload::Unpack(const FileRecord& entry, const UnpackOutput& output, TaskPool* pool) {
    std::uint64_t listed = 0;
    for (const IndexedChunk& chunk : m_chunks) listed += chunk.size;
    if (listed != entry.size) return UnpackResult::Mismatch;

    // With a pool, the chunks after the current one decode side by side, as
    // far as they have arrived; none runs on once this returns.
    const std::size_t window = pool ? pool->Threads() * 2 : 0;
    std::deque<std::shared_ptr<Decoded>> ahead;
    std::size_t queued = 0;
    const auto withdrawAhead = [&] {
        for (const auto& job : ahead) pool->Drop(*job->task);
        for (const auto& job : ahead) pool->Withdraw(*job->task);
        ahead.clear();
    };
    const auto fail = [&](UnpackResult result) {
        if (pool) withdrawAhead();
        return result;
    };

    std::uint32_t sum = 0;
    for (std::size_t index = 0; index < m_chunks.size(); ++index) {
        // Only the current chunk may be waited for; later ones join if already in. With 4 threads
        // the window is 8, so at index 3 chunks up to 10 may be queued. Without a pool the window
        // is 0 and the loop is skipped.
        while (queued < m_chunks.size() && queued < index + window && (queued == index || HasArrived(queued))) {
            auto job = std::make_shared<Decoded>();
            if (!TakeChunk(queued, job->chunk)) return fail(UnpackResult::Abandoned);
            job->task = pool->Submit([job, chunk = m_chunks[queued]] {
                job->ok = DecodeAndCheck(chunk, job->chunk.bytes, job->chunk.plain, job->plain);
                // Frees the stored bytes at once, so a job waiting its turn holds only plain ones.
                job->chunk = {};
            });
            ahead.push_back(std::move(job));
            ++queued;
        }
        std::shared_ptr<Decoded> job;
        if (!ahead.empty()) {
            job = std::move(ahead.front());
            ahead.pop_front();
            pool->Wait(*job->task);
        } else {
            job = std::make_shared<Decoded>();
            if (!TakeChunk(index, job->chunk)) return fail(UnpackResult::Abandoned);
            job->ok = DecodeAndCheck(m_chunks[index], job->chunk.bytes, job->chunk.plain, job->plain);
            ++queued;
        }
        // A bad chunk counts only in its turn: if chunk 5 is corrupt, chunks 0 to 4 are still
        // written first.
        if (!job->ok) return fail(UnpackResult::Corrupt);
        std::span<const std::uint8_t> rest(job->plain);
        sum = AddBytes(sum, rest.data(), rest.size());
        while (!rest.empty()) {
            const std::size_t count = std::min(rest.size(), kUnpackBlockSize);
            if (!output(rest.first(count))) return fail(UnpackResult::OutputFailed);
            rest = rest.subspan(count);
        }
    }
    // A wrong sum shows only after everything was output, so the written bytes count for nothing
    // until Ok. No jobs are left to withdraw here.
    return sum == entry.byteSum ? UnpackResult::Ok : UnpackResult::Mismatch;
}

}  // namespace zarn
