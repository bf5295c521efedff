// Installs downloaded files on a thread of its own, one after another in the
// order they were handed over, so that the engine can request and receive the
// next file while the previous one is unpacked and written. The unpacking runs
// on a decode pool with a thread per core: a large file's blocks are shared
// among its threads, and small files waiting their turn are unpacked ahead
// into memory (bounded), so every core decodes while the install thread
// writes. Written files are flushed to disk by a few threads at once (the
// file system then commits their flushes together) and a commit thread
// renames them into place, so that waiting on the disk overlaps the unpacking
// too. Files land strictly in order: after a failure nothing later lands. The
// engine keeps every conversation with the server and the front end; it only
// hands files over here and asks how the installs went.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "files/FileRecord.h"
#include "platform/Cores.h"
#include "update/ArrivingData.h"
#include "update/TaskPool.h"
#include "update/DecodedAhead.h"
#include "update/InstallFile.h"

namespace zarn {

class InstallPipeline {
public:
    // The packed data handed over and not yet installed, beyond which the
    // engine requests no further file. A file larger than this is still taken
    // (it has arrived already), and the next one then waits until it is in.
    static constexpr std::uint64_t kMaxWaitingBytes = 32ull * 1024 * 1024;
    // The unpacked data of small files decoded ahead and not yet written.
    static constexpr std::uint64_t kMaxAheadBytes = 16ull * 1024 * 1024;
    // Files written and waiting for their flush and rename; the install
    // thread waits beyond this (each holds its file and folder open).
    static constexpr std::size_t kMaxStaged = 16;
    // Files flushed to disk at once.
    static constexpr unsigned kFlushThreads = 4;

    // Installs below `root`. `installed` is called on the install thread after
    // each install, so that the engine's worker looks again at once. With
    // fewer than two `decoders` everything is unpacked on the install thread.
    InstallPipeline(std::string root, std::function<void()> installed, std::uint64_t maxWaitingBytes = kMaxWaitingBytes,
                    unsigned decoders = platform::UsableCores());
    // Files not yet begun are dropped, and so are written files waiting for
    // their rename; the one being written or renamed is finished first (it
    // lands whole or not at all either way).
    ~InstallPipeline();
    InstallPipeline(const InstallPipeline&) = delete;
    InstallPipeline& operator=(const InstallPipeline&) = delete;

    // Queues `entry` with its compressed data (the first `packedSize` bytes).
    // With `expectedSha256`, the unpacked content must have that SHA-256, or
    // the file is not put in place (InstallResult::NotPublished).
    void Hand(const FileRecord& entry, std::unique_ptr<std::uint8_t[]> packed, std::uint32_t packedSize,
              std::optional<Sha256Digest> expectedSha256 = std::nullopt);
    // Whether a file of `packedSize` bytes of packed data is best handed over
    // as soon as its size is known (HandArriving): its blocks can be shared
    // among the decoders while the rest of it downloads.
    bool UnpacksWhileArriving(std::uint32_t packedSize) const;
    // Queues `entry` whose packed data is still arriving in `arriving`. Should
    // the data stop arriving (Abort), the file is not installed and that is no
    // failure: the engine fetches it again.
    void HandArriving(const FileRecord& entry, std::shared_ptr<ArrivingData> arriving,
                      std::optional<Sha256Digest> expectedSha256 = std::nullopt);
    // Whether another file may be requested: the data waiting is below the limit.
    bool HasRoom() const;
    // Every file handed over is installed, or a failure ended the installs.
    bool Idle() const;
    // The first install that did not succeed. From then on nothing more is
    // installed: files handed over later are dropped.
    std::optional<InstallResult> Failure() const;
    // Drops the files not yet begun and the written ones not yet renamed into
    // place; later hand-overs are dropped too.
    void Cancel();

private:
    struct Pending {
        FileRecord entry;
        std::shared_ptr<const std::uint8_t[]> packed;  // shared with its decoding ahead
        std::uint32_t packedSize = 0;
        std::optional<Sha256Digest> expectedSha256;
        std::unique_ptr<DecodedAhead> ahead;     // set under the lock while queued
        std::shared_ptr<ArrivingData> arriving;  // instead of `packed`, for a file still downloading
    };
    // A file written for the commit thread, its flush queued on the flush
    // threads; or (result not Installed) the failure of the file after the
    // last one written: it becomes the pipeline's failure once the files
    // before it have landed.
    struct Staged {
        StagedFile file;
        InstallResult result = InstallResult::Installed;
        TaskPool* flushers = nullptr;
        std::shared_ptr<TaskPool::Task> flush;
        std::shared_ptr<bool> flushed;  // read once the flush has run

        Staged() = default;
        Staged(Staged&&) noexcept = default;
        Staged& operator=(Staged&&) = delete;
        ~Staged();  // the flush is withdrawn before the file goes
        void StartFlush(TaskPool& pool);
    };

    void Work();
    // Queues a staged file (or its failure) for the commit thread, waiting
    // for room; under the lock.
    void Hold(Staged staged, std::unique_lock<std::mutex>& lock);
    void Commit();
    InstallResult Stage(const Pending& file, StagedFile& staged);
    // Under the lock:
    void DecodeAhead();
    void DropQueue();   // the files handed over and not yet written
    void DropStaged();  // the files written and not yet committed
    void DropStagedUnlessBusy();
    void StopWaitingForData();
    void Fail(InstallResult result);
    bool Ended() const;
    bool Refusing() const;  // Ended, or a file failed and those before it still land

    const std::string m_root;
    const std::uint64_t m_maxWaitingBytes;
    // Declared before the queue: the files queued refer to it.
    const std::unique_ptr<TaskPool> m_pool;  // none with fewer than two decoders
    TaskPool m_flushers{kFlushThreads};      // before the staged files, which refer to it
    mutable std::mutex m_mutex;
    std::condition_variable m_work;     // for the install thread: a file queued
    std::condition_variable m_staging;  // for the commit thread: a file staged
    std::condition_variable m_room;     // for the install thread: room among the staged
    std::function<void()> m_installed;  // under the lock; cleared while stopping
    std::deque<Pending> m_queue;
    std::size_t m_lookedAt = 0;                // queued files, from the front, already considered for decoding ahead
    std::uint64_t m_aheadBytes = 0;            // unpacked bytes of files decoded ahead and not yet installed
    std::uint64_t m_waitingBytes = 0;          // packed bytes handed over and not yet installed
    std::deque<Staged> m_staged;               // in order, waiting for the commit thread
    std::shared_ptr<ArrivingData> m_underWay;  // the file being written, while its data may still arrive
    bool m_busy = false;                       // a file is being unpacked and written
    bool m_committing = false;                 // a file is being renamed into place (its flush awaited)
    bool m_stopping = false;
    bool m_cancelled = false;
    bool m_stagingFailed = false;  // a failure waits among the staged files
    std::optional<InstallResult> m_failure;
    std::thread m_thread;  // last: started once everything above exists
    std::thread m_committer;
};

}  // namespace zarn
