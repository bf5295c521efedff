// Stages downloaded files in the order they were handed over, while the
// engine requests and receives the next ones, and puts the whole update in
// place at once at the end (CommitAll). Four stages, each with its own queue
// and thread(s), each file passing through them in order:
//
//   Hand -> [unpack] -> [stage] -> [flush] -> [park]  ...  CommitAll
//
//   unpack  one thread: starts the unpacking of small files on the decode pool
//           ahead of their turn (DecodedAhead), within kMaxAheadBytes
//   stage   one thread: unpacks (large files on every decoder at once) and
//           checks each file into a temporary file beside its target
//   flush   kFlushThreads: flush the temporary files to disk side by side
//   park    one thread: waits for each flush, in order, and keeps the flushed
//           file (its paths only, no handle) for the commit
//   commit  the engine's worker, once everything is staged and nothing failed:
//           journal, every rename, dropped files removed, folder flush
//           (CommitJournal.h)
//
// There is one way to end before the commit, Shutdown: a Cancel, the first
// failure and the destructor all close every queue at once. The file under
// way in each stage finishes; everything staged is then removed, last first.
// Until CommitAll nothing is in place: a failure or a Cancel leaves the
// previous release exactly as it was. docs/engine.md draws the whole picture.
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
#include "files/Sha256.h"
#include "platform/Cores.h"
#include "update/ByteBudget.h"
#include "update/CommitJournal.h"
#include "update/DecodedAhead.h"
#include "update/FilePayload.h"
#include "update/InstallFile.h"
#include "update/StageQueue.h"
#include "update/TaskPool.h"

namespace zarn {

class InstallPipeline {
public:
    // The payload bytes handed over and not yet staged, beyond which the
    // engine requests no further file. A file larger than this is still taken
    // (it has arrived already), and the next one then waits until it is in.
    static constexpr std::uint64_t kMaxWaitingBytes = 32ull * 1024 * 1024;
    // The unpacked data of small files decoded ahead and not yet written.
    static constexpr std::uint64_t kMaxAheadBytes = 16ull * 1024 * 1024;
    // Files written and waiting for their flush; the stage thread waits
    // beyond this (each holds its file and folders open until flushed).
    static constexpr std::size_t kMaxStaged = 16;
    // Files flushed to disk at once.
    static constexpr unsigned kFlushThreads = 4;

    // Installs below `root`. `installed` is called, with no lock held, from
    // the pipeline's threads after each file has been staged or given up, so
    // that the engine's worker looks again at once; it must stay callable
    // until the destructor returns. With fewer than two `decoders` everything
    // is unpacked on the stage thread.
    InstallPipeline(std::string root, std::function<void()> installed, std::uint64_t maxWaitingBytes = kMaxWaitingBytes,
                    unsigned decoders = platform::UsableCores());
    // Shutdown, then waits for the files under way.
    ~InstallPipeline();
    InstallPipeline(const InstallPipeline&) = delete;
    InstallPipeline& operator=(const InstallPipeline&) = delete;

    // Queues `entry` with its data. With `expectedSha256`, the unpacked
    // content must have that SHA-256, or the file is not put in place
    // (InstallResult::NotPublished). A payload whose data stops arriving
    // (Unpack says Abandoned) is not installed, and that is no failure: the
    // engine fetches the file again. Dropped once the installs have ended or a
    // file has failed.
    void Hand(const FileRecord& entry, std::shared_ptr<FilePayload> payload,
              std::optional<Sha256Digest> expectedSha256 = std::nullopt);
    // Whether a large file's blocks are shared among several decoders, so
    // that it pays to hand it over while it still arrives.
    bool SharesDecoding() const { return m_pool != nullptr; }
    // Whether another file may be requested: the data waiting is below the limit.
    bool HasRoom() const;
    // Every file handed over is staged (flushed, waiting for the commit) or
    // was given up, or the installs have ended.
    bool Idle() const;
    // The first install that did not succeed.
    std::optional<InstallResult> Failure() const;
    // Shutdown without a failure.
    void Cancel();
    // Once Idle() with no Failure(): puts every staged file in place, in
    // hand-over order, recorded in the commit journal so that a run killed
    // half way is finished on the next start (CommitStaged). With `landing`
    // (a signed release) its record of files lands with them, the files it
    // dropped are removed and its release is recorded as accepted. False,
    // with nothing renamed, when the installs ended or a file is under way;
    // false too when the journal or a rename failed (then the next start
    // finishes what it can).
    bool CommitAll(const std::optional<ReleaseLanding>& landing = std::nullopt);

private:
    // A file between Hand and its stage thread.
    struct Pending {
        FileRecord entry;
        std::shared_ptr<FilePayload> payload;
        std::optional<Sha256Digest> expectedSha256;
        std::unique_ptr<DecodedAhead> ahead;  // set by the unpack thread
        ByteBudget::Reservation aheadBytes;   // what `ahead` holds unpacked
    };
    // A file written for the park thread, its flush queued on the flush
    // threads; or (result not Installed) the failure of the file after the
    // last one written: it ends the installs.
    struct Staged {
        StagedFile file;
        InstallResult result = InstallResult::Installed;
        TaskPool* flushers = nullptr;
        std::shared_ptr<TaskPool::Task> flush;
        std::shared_ptr<bool> flushed;  // read once the flush has run

        Staged() = default;
        Staged(Staged&&) noexcept = default;
        Staged& operator=(Staged&&) = delete;
        ~Staged();  // the flush is withdrawn (waited for, if under way) before the file goes
        void StartFlush(TaskPool& pool);
    };

    // The one way to end: records `failure` (the first one counts), closes
    // every queue and stops the stage thread's wait for data. Idempotent.
    void Shutdown(std::optional<InstallResult> failure);

    void UnpackLoop();
    void StageLoop();
    void StageOne(Pending file);
    InstallResult Stage(Pending& file, StagedFile& staged);
    // After a failed file: nothing after it is staged (the ones before it still land).
    void RefuseTheRest();
    void Hold(Staged staged);
    void ParkLoop();
    // Drops the staged files that never reached their rename, last first; on
    // the stage thread, once its own file is done and the park thread has
    // parked its last one (so that a folder an earlier file made is removed
    // only after the files in it).
    void DropUnlanded();
    void Finished();  // one file handed over has been staged or was given up
    void Wake() const;
    bool Refusing() const;

    const std::string m_root;
    const std::uint64_t m_maxWaitingBytes;
    const std::function<void()> m_installed;
    // Before the queues: the files queued refer to them.
    const std::unique_ptr<TaskPool> m_pool;  // the decoders; none with fewer than two
    TaskPool m_flushers{kFlushThreads};
    ByteBudget m_aheadBudget{kMaxAheadBytes};
    StageQueue<Pending> m_toUnpack;
    StageQueue<Pending> m_toStage;
    StageQueue<Staged> m_toPark{kMaxStaged};

    // How the installs stand; held only for a few reads and writes.
    mutable std::mutex m_mutex;
    bool m_ended = false;     // Shutdown has run
    bool m_refusing = false;  // a file failed to stage: later hand-overs are dropped
    std::optional<InstallResult> m_failure;
    std::uint64_t m_unfinished = 0;           // files handed over, not yet landed or given up
    std::uint64_t m_waitingBytes = 0;         // payload bytes handed over and not yet staged
    std::shared_ptr<FilePayload> m_underWay;  // the stage thread's file, while its data may still arrive
    std::deque<Staged> m_parked;              // flushed, waiting for CommitAll, in hand-over order
    std::deque<Staged> m_unlanded;            // what the park queue held at Shutdown, after the parked ones
    bool m_parkerDone = false;                // the park thread has left its loop
    std::condition_variable m_parkerEnded;

    // Last: started once everything above exists.
    std::thread m_unpacker;
    std::thread m_stager;
    std::thread m_parker;
};

}  // namespace zarn
