#include "update/InstallPipeline.h"

#include <utility>
#include <vector>

#include "files/SafeFileWriter.h"
#include "update/CommitJournal.h"

namespace zarn {

InstallPipeline::InstallPipeline(std::string root, std::function<void()> installed, std::uint64_t maxWaitingBytes,
                                 unsigned decoders)
    : m_root(std::move(root)),
      m_maxWaitingBytes(maxWaitingBytes),
      m_installed(std::move(installed)),
      m_pool(decoders >= 2 ? std::make_unique<TaskPool>(decoders) : nullptr),
      m_unpacker([this] { UnpackLoop(); }),
      m_stager([this] { StageLoop(); }),
      m_parker([this] { ParkLoop(); }) {}

InstallPipeline::~InstallPipeline() {
    Shutdown(std::nullopt);
    m_unpacker.join();
    m_stager.join();
    m_parker.join();
}

void InstallPipeline::Shutdown(std::optional<InstallResult> failure) {
    std::shared_ptr<FilePayload> underWay;
    {
        std::lock_guard lock(m_mutex);
        if (failure && !m_failure) m_failure = failure;
        if (m_ended) return;
        m_ended = true;
        underWay = m_underWay;
        // Closed under this lock, so that the stage thread, which drops these
        // (and the parked ones) once its own file is done, finds them when it looks.
        m_unlanded = m_toPark.Close();
    }
    // The file being written may wait for data that will not come now.
    if (underWay) underWay->StopWaiting();
    m_aheadBudget.Close();
    m_toUnpack.Close();  // what waited is dropped here, with no lock held
    m_toStage.Close();
}

void InstallPipeline::Cancel() { Shutdown(std::nullopt); }

void InstallPipeline::Hand(const FileRecord& entry, std::shared_ptr<FilePayload> payload,
                           std::optional<Sha256Digest> expectedSha256) {
    {
        std::lock_guard lock(m_mutex);
        if (Refusing()) return;
        ++m_unfinished;
        m_waitingBytes += payload->HeldBytes();
    }
    Pending file{entry, std::move(payload), expectedSha256, nullptr, {}};
    m_toUnpack.Push(file);  // refused once closed: the file goes with `file`
}

bool InstallPipeline::HasRoom() const {
    std::lock_guard lock(m_mutex);
    return Refusing() || m_waitingBytes < m_maxWaitingBytes;
}

bool InstallPipeline::Idle() const {
    std::lock_guard lock(m_mutex);
    return m_ended || m_unfinished == 0;
}

std::optional<InstallResult> InstallPipeline::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

bool InstallPipeline::Refusing() const { return m_ended || m_refusing; }

void InstallPipeline::Wake() const {
    if (m_installed) m_installed();
}

void InstallPipeline::Finished() {
    {
        std::lock_guard lock(m_mutex);
        --m_unfinished;
    }
    Wake();
}

// --- unpack: small files are decoded ahead, in order, within the bound ------------

void InstallPipeline::UnpackLoop() {
    while (std::optional<Pending> file = m_toUnpack.Pop()) {
        if (m_pool && file->payload->WorthDecodingAhead(file->entry)) {
            // A file that does not fit waits until the ones before it are written.
            file->aheadBytes = m_aheadBudget.Take(file->entry.size);
            if (!file->aheadBytes) return;  // closed
            file->ahead = std::make_unique<DecodedAhead>(*m_pool, file->payload, file->entry);
        }
        if (!m_toStage.Push(*file)) return;
    }
}

// --- stage: unpack, check and write the temporary file ------------------------------

void InstallPipeline::StageLoop() {
    while (std::optional<Pending> file = m_toStage.Pop()) StageOne(std::move(*file));
    DropUnlanded();
}

void InstallPipeline::StageOne(Pending file) {
    {
        std::lock_guard lock(m_mutex);
        if (Refusing()) return;  // after a failure: dropped
        m_underWay = file.payload;
    }
    Staged staged;
    staged.result = Stage(file, staged.file);
    // A file found broken while it still downloads fails the run once it is
    // all in, as any other (the engine says "apply changes" first).
    const bool failed = staged.result != InstallResult::Installed && staged.result != InstallResult::Abandoned;
    if (failed && !file.payload->WaitUntilArrived()) staged.result = InstallResult::Abandoned;
    const std::uint64_t heldBytes = file.payload->HeldBytes();
    file = {};  // its data (and what was decoded ahead) goes now
    {
        std::lock_guard lock(m_mutex);
        m_underWay = nullptr;
        m_waitingBytes -= heldBytes;
    }
    // A file whose download ended first is simply not installed: the engine
    // fetches it again.
    if (staged.result == InstallResult::Abandoned) return Finished();
    if (staged.result != InstallResult::Installed) RefuseTheRest();
    Hold(std::move(staged));
    Wake();
}

InstallResult InstallPipeline::Stage(Pending& file, StagedFile& staged) {
    const Sha256Digest* expected = file.expectedSha256 ? &*file.expectedSha256 : nullptr;
    if (file.ahead) {
        const auto replay = [&](const UnpackOutput& output) { return file.ahead->Replay(output); };
        return StageFile(file.entry, replay, m_root, expected, staged);
    }
    const auto unpack = [&](const UnpackOutput& output) {
        return file.payload->Unpack(file.entry, output, m_pool.get());
    };
    return StageFile(file.entry, unpack, m_root, expected, staged);
}

void InstallPipeline::RefuseTheRest() {
    {
        std::lock_guard lock(m_mutex);
        m_refusing = true;
    }
    // Dropped here, with no lock held; a hand-over on its way past the
    // unpack thread is dropped when it reaches this thread.
    m_toUnpack.TakeAll();
    m_toStage.TakeAll();
}

void InstallPipeline::Hold(Staged staged) {
    // Once the queue is closed `staged` goes here: this file first, then
    // (DropUnlanded) those before it.
    if (!m_toPark.WaitForRoom()) return;
    if (staged.result == InstallResult::Installed) staged.StartFlush(m_flushers);
    m_toPark.Push(staged);
}

void InstallPipeline::DropUnlanded() {
    std::deque<Staged> unlanded;
    std::deque<Staged> parked;
    {
        std::unique_lock lock(m_mutex);
        m_parkerEnded.wait(lock, [this] { return m_parkerDone; });
        unlanded.swap(m_unlanded);
        parked.swap(m_parked);
    }
    // Last first: a folder that an earlier file made is removed once empty.
    while (!unlanded.empty()) unlanded.pop_back();
    while (!parked.empty()) parked.pop_back();
}

InstallPipeline::Staged::~Staged() {
    if (flush) flushers->Withdraw(*flush);
}

void InstallPipeline::Staged::StartFlush(TaskPool& pool) {
    flushers = &pool;
    flushed = std::make_shared<bool>(false);
    flush = pool.Submit([writer = file.writer.get(), executable = file.executable, flushed = flushed] {
        *flushed = writer->FlushLater(executable);
    });
}

// --- park: keep each flushed file, in order, for the commit ------------------------

void InstallPipeline::ParkLoop() {
    while (std::optional<Staged> staged = m_toPark.Pop()) {
        InstallResult result = staged->result;
        if (result == InstallResult::Installed) {
            m_flushers.Wait(*staged->flush);
            if (!*staged->flushed) result = InstallResult::WriteFailed;  // the writer removed it
            staged->flush.reset();
        }
        if (result != InstallResult::Installed) {
            staged.reset();
            Shutdown(result);
            Wake();
            continue;
        }
        {
            // After Shutdown too: it is older than what the queue held, and
            // DropUnlanded removes it in its turn.
            std::lock_guard lock(m_mutex);
            m_parked.push_back(std::move(*staged));
        }
        staged.reset();
        Finished();
    }
    {
        std::lock_guard lock(m_mutex);
        m_parkerDone = true;
    }
    m_parkerEnded.notify_all();
}

// --- commit: the whole update in place at once --------------------------------------

bool InstallPipeline::CommitAll(const std::optional<ReleaseLanding>& landing) {
    std::deque<Staged> parked;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_failure || m_unfinished != 0) return false;
        parked.swap(m_parked);
    }
    if (parked.empty() && !landing) return true;
    std::vector<SafeFileWriter*> writers;
    writers.reserve(parked.size());
    for (const Staged& staged : parked) writers.push_back(staged.file.writer.get());
    const CommitOutcome outcome = CommitStaged(m_root, writers, landing);
    if (outcome == CommitOutcome::NotBegun) {
        // Without the journal on disk no file may move: the staged ones go, last first.
        while (!parked.empty()) parked.pop_back();
        Shutdown(InstallResult::WriteFailed);
        return false;
    }
    parked.clear();
    return outcome == CommitOutcome::Landed;
}

}  // namespace zarn
