#include "update/InstallPipeline.h"

#include <span>
#include <utility>

#include "update/ParallelBzip2.h"

namespace zarn {

InstallPipeline::InstallPipeline(std::string root, std::function<void()> installed, std::uint64_t maxWaitingBytes,
                                 unsigned decoders)
    : m_root(std::move(root)),
      m_maxWaitingBytes(maxWaitingBytes),
      m_pool(decoders >= 2 ? std::make_unique<TaskPool>(decoders) : nullptr),
      m_installed(std::move(installed)),
      m_thread([this] { Work(); }),
      m_committer([this] { Commit(); }) {}

InstallPipeline::~InstallPipeline() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_installed = nullptr;  // the owner may be on its way out
        DropQueue();
        DropStagedUnlessBusy();
        StopWaitingForData();
    }
    m_work.notify_all();
    m_staging.notify_all();
    m_room.notify_all();
    m_thread.join();
    m_committer.join();
}

void InstallPipeline::Hand(const FileRecord& entry, std::unique_ptr<std::uint8_t[]> packed, std::uint32_t packedSize,
                           std::optional<Sha256Digest> expectedSha256) {
    {
        std::lock_guard lock(m_mutex);
        if (Refusing()) return;
        m_waitingBytes += packedSize;
        m_queue.push_back({entry, std::move(packed), packedSize, expectedSha256, nullptr, nullptr});
        DecodeAhead();
    }
    m_work.notify_one();
}

bool InstallPipeline::UnpacksWhileArriving(std::uint32_t packedSize) const {
    return m_pool != nullptr && WorthSharing(packedSize);
}

void InstallPipeline::HandArriving(const FileRecord& entry, std::shared_ptr<ArrivingData> arriving,
                                   std::optional<Sha256Digest> expectedSha256) {
    {
        std::lock_guard lock(m_mutex);
        if (Refusing()) return;
        const std::uint32_t packedSize = arriving->Size();
        m_waitingBytes += packedSize;
        m_queue.push_back({entry, nullptr, packedSize, expectedSha256, nullptr, std::move(arriving)});
    }
    m_work.notify_one();
}

bool InstallPipeline::HasRoom() const {
    std::lock_guard lock(m_mutex);
    return m_waitingBytes < m_maxWaitingBytes;
}

bool InstallPipeline::Idle() const {
    std::lock_guard lock(m_mutex);
    return Ended() || (m_queue.empty() && !m_busy && m_staged.empty() && !m_committing);
}

std::optional<InstallResult> InstallPipeline::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void InstallPipeline::Cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        DropQueue();
        DropStagedUnlessBusy();
        StopWaitingForData();
    }
    m_room.notify_all();
}

InstallPipeline::Staged::~Staged() {
    if (flush) flushers->Withdraw(*flush);
}

void InstallPipeline::Staged::StartFlush(TaskPool& pool) {
    flushers = &pool;
    flushed = std::make_shared<bool>(false);
    flush = pool.Submit([writer = file.writer.get(), executable = file.executable, flushed = flushed] {
        *flushed = writer->Flush(executable);
    });
}

bool InstallPipeline::Ended() const { return m_stopping || m_cancelled || m_failure.has_value(); }

bool InstallPipeline::Refusing() const { return Ended() || m_stagingFailed; }

void InstallPipeline::DropQueue() {
    m_queue.clear();  // what is decoded ahead for them is dropped with them
    m_lookedAt = 0;
    m_waitingBytes = 0;
    m_aheadBytes = 0;
}

void InstallPipeline::DropStaged() {
    // Last first: a folder that an earlier file made is removed once empty.
    while (!m_staged.empty()) m_staged.pop_back();
}

void InstallPipeline::StopWaitingForData() {
    // The file being written may wait for data that will not come now.
    if (m_underWay) m_underWay->Abort();
}

void InstallPipeline::DropStagedUnlessBusy() {
    // A file being written may lie in a folder that a staged one made: the
    // install thread drops them after it, once that file is done.
    if (!m_busy) DropStaged();
}

void InstallPipeline::Fail(InstallResult result) {
    if (m_failure) return;
    m_failure = result;
    DropQueue();  // nothing after a failed file is installed
    DropStagedUnlessBusy();
    StopWaitingForData();
    m_room.notify_all();
}

void InstallPipeline::DecodeAhead() {
    if (!m_pool) return;
    // In order, so that the files due first are decoded first; a file that
    // does not fit the bound waits until the ones before it are written.
    for (; m_lookedAt < m_queue.size(); ++m_lookedAt) {
        Pending& file = m_queue[m_lookedAt];
        if (file.arriving || !DecodedAhead::Suits(file.entry, file.packedSize)) continue;
        if (m_aheadBytes + file.entry.size > kMaxAheadBytes) return;
        file.ahead = std::make_unique<DecodedAhead>(*m_pool, file.packed, file.packedSize, file.entry);
        m_aheadBytes += file.entry.size;
    }
}

InstallResult InstallPipeline::Stage(const Pending& file, StagedFile& staged) {
    const Sha256Digest* expected = file.expectedSha256 ? &*file.expectedSha256 : nullptr;
    if (file.ahead) {
        const auto replay = [&](const UnpackOutput& output) { return file.ahead->Replay(output); };
        return StageFile(file.entry, replay, m_root, expected, staged);
    }
    if (file.arriving) {
        const auto unpack = [&](const UnpackOutput& output) {
            return UnpackBzip2Parallel(*file.arriving, file.entry.size, file.entry.byteSum, output, *m_pool);
        };
        return StageFile(file.entry, unpack, m_root, expected, staged);
    }
    const std::span<const std::uint8_t> packed(file.packed.get(), file.packedSize);
    const auto unpack = [&](const UnpackOutput& output) {
        return UnpackBzip2OnPool(packed, file.entry.size, file.entry.byteSum, output, m_pool.get());
    };
    return StageFile(file.entry, unpack, m_root, expected, staged);
}

void InstallPipeline::Work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        Pending file = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_lookedAt > 0) --m_lookedAt;
        m_busy = true;
        m_underWay = file.arriving;
        lock.unlock();

        Staged staged;
        staged.result = Stage(file, staged.file);
        // A file found broken while it still downloads fails the run once it
        // is all in, as any other (the engine says "apply changes" first).
        const bool failed = staged.result != InstallResult::Installed && staged.result != InstallResult::Abandoned;
        if (failed && file.arriving && !file.arriving->WaitUntilEnded()) staged.result = InstallResult::Abandoned;
        const std::uint64_t packedBytes = file.packedSize;
        const std::uint64_t aheadBytes = file.ahead ? file.entry.size : 0;
        file = {};  // its data goes before the lock is taken again

        lock.lock();
        m_underWay = nullptr;
        if (!Refusing()) {
            m_waitingBytes -= packedBytes;
            m_aheadBytes -= aheadBytes;
        }
        // A file whose download ended first is simply not installed: the
        // engine fetches it again. Should the installs have ended meanwhile,
        // the files staged before it go now (the same as Hold would).
        if (staged.result != InstallResult::Abandoned) {
            Hold(std::move(staged), lock);
        } else if (Ended()) {
            DropStaged();
        }
        m_busy = false;
        DecodeAhead();
        // Under the lock, so that the owner's callback is never called once the
        // destructor has cleared it.
        if (m_installed) m_installed();
    }
}

void InstallPipeline::Hold(Staged staged, std::unique_lock<std::mutex>& lock) {
    if (staged.result != InstallResult::Installed && !Refusing()) {
        // Nothing after it is written; it fails the run once the files
        // written before it have landed.
        m_stagingFailed = true;
        DropQueue();
    }
    m_room.wait(lock, [&] { return Ended() || m_staged.size() < kMaxStaged; });
    if (Ended()) {
        staged.file.writer.reset();  // last first: this file, then those before it that did not land
        DropStaged();
        return;
    }
    m_staged.push_back(std::move(staged));
    if (m_staged.back().result == InstallResult::Installed) m_staged.back().StartFlush(m_flushers);
    m_staging.notify_one();
}

void InstallPipeline::Commit() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // After a failure or a cancel nothing more lands; the staged files
        // wait for whoever drops them.
        m_staging.wait(lock, [&] { return m_stopping || (!Ended() && !m_staged.empty()); });
        if (m_stopping) return;
        Staged staged = std::move(m_staged.front());
        m_staged.pop_front();
        m_committing = true;
        m_room.notify_one();
        lock.unlock();

        InstallResult result = staged.result;
        if (result == InstallResult::Installed) {
            m_flushers.Wait(*staged.flush);
            const bool landed = *staged.flushed && staged.file.writer->PutInPlace();
            staged.file.writer.reset();
            if (!landed) result = InstallResult::WriteFailed;
        }

        lock.lock();
        m_committing = false;
        if (result != InstallResult::Installed) Fail(result);
        if (m_installed) m_installed();
    }
}

}  // namespace zarn
