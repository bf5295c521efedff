#include "update/UpdateRun.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "files/LocalInventory.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/FreeSpace.h"
#include "update/CommitJournal.h"
#include "update/InstallPipeline.h"
#include "update/ManifestCheck.h"
#include "update/PlanUpdate.h"

namespace zarn {

UpdateRun::UpdateRun(UpdateSink& sink, std::function<void()> wakeWorker, const UpdateSetup& setup)
    : m_sink(sink), m_wakeWorker(std::move(wakeWorker)), m_setup(setup) {}

UpdateRun::~UpdateRun() = default;

void UpdateRun::PostStatus(TextId id) {
    m_lastStatus = id;
    m_sink.PostStatus(id, 0, 0);
}

void UpdateRun::Stop() {
    // Stopped first: from here on Step does nothing, whatever the front end does.
    SetState(UpdateState::Stopped);
    AbandonFile();
    if (m_installs) m_installs->Cancel();
    m_endPosted = true;
}

void UpdateRun::PostError(TextId id) {
    Stop();
    m_sink.PostError(id);
}

void UpdateRun::EndStopped() { Stop(); }

void UpdateRun::EndAfterException() noexcept {
    // Whatever a library or the front end threw, the run cannot go on from a
    // half-done step: end it visibly instead of waiting for ever.
    SetState(UpdateState::Stopped);
    if (m_endPosted) return;
    try {
        PostError(kTextUpdateFailed);
    } catch (...) {
        // The front end cannot take even the error; the run stays Stopped.
    }
}

// --- The server's list --------------------------------------------------------------

void UpdateRun::BeginList() {
    m_serverFiles.clear();
    m_serverPaths = ServerPathSet();
}

bool UpdateRun::TakeListEntry(const FileRecord& record) {
    // The server's paths are hostile until proven otherwise: one bad entry ends
    // the run before anything at all is downloaded. So does a second name for
    // one file on a case-insensitive system.
    if (!IsSafeServerPath(record.path) || !m_serverPaths.Insert(record.path)) {
        PostError(kTextInternalError1);
        return false;
    }
    m_serverFiles.push_back(record);
    return true;
}

void UpdateRun::FinishLastCommit() {
    if (m_lastCommitChecked) return;
    m_lastCommitChecked = true;
    FinishInterruptedCommit(m_setup.installFolder);
}

void UpdateRun::FinishList() {
    PostStatus(kTextUpdatingFileInfo);
    FinishLastCommit();
    // After a reconnect the files staged so far are skipped by the new plan
    // (SkipStagedFiles); they still count as done in the whole update. The
    // staging of the previous connection has finished by now.
    m_updateFiles.clear();
    if (m_setup.publisherKeys.required) {
        // The manifest and its signature are fetched first; the plan waits for them.
        m_manifestCheck = std::make_unique<ManifestCheck>(m_setup.publisherKeys, m_setup.installFolder,
                                                          m_setup.inventoryMode, m_setup.stop);
        if (const auto refusal = m_manifestCheck->SignedFiles(m_serverFiles, m_updateFiles)) {
            PostError(*refusal);
            return;
        }
        m_fetchingSigned = true;
    } else if (!PlanUpdate(m_serverFiles, m_updateFiles, m_setup.installFolder, m_setup.inventoryMode, m_setup.stop)) {
        EndStopped();
        return;
    }
    if (StartUpdateFiles()) SetState(UpdateState::NextFile);
}

void UpdateRun::FinishPublishedList(Manifest published, bool checkRelease) {
    PostStatus(kTextUpdatingFileInfo);
    FinishLastCommit();
    m_updateFiles.clear();
    m_manifestCheck = std::make_unique<ManifestCheck>(m_setup.publisherKeys, m_setup.installFolder,
                                                      m_setup.inventoryMode, m_setup.stop);
    if (const auto refusal = m_manifestCheck->Adopt(std::move(published), UnixTimeNow(), checkRelease)) {
        PostError(*refusal);
        return;
    }
    if (!m_manifestCheck->Plan(m_serverFiles, m_updateFiles)) {
        EndStopped();
        return;
    }
    if (StartUpdateFiles()) SetState(UpdateState::NextFile);
}

void UpdateRun::SkipStagedFiles() {
    if (m_fetchingSigned || m_handedOver.empty()) return;
    const auto staged = [&](const FileRecord& entry) {
        return std::any_of(m_handedOver.begin(), m_handedOver.end(), [&](const FileRecord& handed) {
            return PathView(handed.path) == PathView(entry.path) && handed.size == entry.size &&
                   handed.byteSum == entry.byteSum;
        });
    };
    std::erase_if(m_updateFiles, staged);
}

bool UpdateRun::StartUpdateFiles() {
    SkipStagedFiles();
    if (!FitsOnDisk()) return false;
    m_currentFile = 0;
    m_currentBytes = 0;
    // One install side for the run, kept across reconnects; none while only
    // the manifest and its signature are fetched, nor when nothing is to do.
    if (!m_installs && !m_fetchingSigned && !m_updateFiles.empty())
        m_installs = std::make_unique<InstallPipeline>(m_setup.installFolder, m_wakeWorker);
    std::uint64_t total = m_installedBytes;
    for (const FileRecord& entry : m_updateFiles) total += entry.size;
    // The part of a file lost with the link stays shown: the whole update's
    // figure never goes back, it waits until the fetch again passes it.
    m_meter.Begin(std::max(m_installedBytes, m_shownBytes), total, platform::TickCountMs());
    m_shownBytes = 0;
    ReportOverall();
    return true;
}

bool UpdateRun::FitsOnDisk() {
    // The manifest and its signature are small; the files they list are checked once planned.
    if (m_fetchingSigned) return true;
    // Each file is written whole beside its target before the old copy goes,
    // so nothing is freed along the way: every planned byte must fit at once.
    std::uint64_t needed = 0;
    for (const FileRecord& entry : m_updateFiles) needed += entry.size;
    if (needed == 0) return true;
    // What the source keeps beside them until the update lands is on the volume at the same time.
    if (m_keptBytesFor) needed += m_keptBytesFor(m_updateFiles);
    // Room for what the sizes leave out: the file system's own blocks and
    // rounding (about 1 %), and the launcher's state files and logs (16 MiB).
    needed += needed / 100 + 16 * 1024 * 1024;
    const std::optional<std::uint64_t> available = platform::FreeBytesFor(m_setup.installFolder);
    if (!available || *available >= needed) return true;  // a volume that cannot tell is not refused
    Stop();
    m_sink.PostNotEnoughSpace(needed, *available);
    return false;
}

bool UpdateRun::CheckManifest() {
    m_fetchingSigned = false;
    if (const auto refusal = m_manifestCheck->Verify(m_serverFiles, UnixTimeNow())) {
        PostError(*refusal);
        return true;
    }
    m_updateFiles.clear();
    if (!m_manifestCheck->Plan(m_serverFiles, m_updateFiles)) {
        EndStopped();
        return true;
    }
    // The whole update counts the files themselves from here; still NextFile.
    StartUpdateFiles();
    return true;
}

// --- The files ----------------------------------------------------------------------

const FileRecord* UpdateRun::FileToFetch() const {
    return m_currentFile < m_updateFiles.size() ? &m_updateFiles[m_currentFile] : nullptr;
}

std::span<const FileRecord> UpdateRun::FilesLeft() const {
    return std::span<const FileRecord>(m_updateFiles).subspan(std::min(m_currentFile, m_updateFiles.size()));
}

bool UpdateRun::FinishFetching() {
    // The last files are being staged; nothing is in place before all are.
    if (InstallsBusy()) return false;
    if (ReportInstallFailure()) return true;
    if (m_fetchingSigned) return CheckManifest();
    if (!CommitInstalls()) return true;
    // The manifest's digests and the accepted release are written only once
    // every file is in place.
    if (m_manifestCheck && !m_manifestCheck->Finish()) {
        PostError(kTextUpdateFailed);
        return true;
    }
    // The next start trusts what was just installed instead of reading it again.
    NoteInstalledFiles(u"Game", m_handedOver, m_setup.installFolder);
    SetState(UpdateState::Stopped);
    m_endPosted = true;
    m_landed = true;
    m_sink.PostDone();
    return true;
}

bool UpdateRun::CommitInstalls() {
    const std::optional<ReleaseLanding> landing = m_manifestCheck ? m_manifestCheck->Landing() : std::nullopt;
    // Nothing staged, and the record of a signed release says all this already.
    if (!m_installs && (!landing || landing->current)) return true;
    if (m_lastStatus != kTextApplyChanges) PostStatus(kTextApplyChanges);
    const std::int64_t start = platform::MonotonicNs();
    const bool committed = m_installs ? m_installs->CommitAll(landing)
                                      : CommitStaged(m_setup.installFolder, {}, landing) == CommitOutcome::Landed;
    // The commit's cost (the player waits on "Apply changes") is watched by this line.
    char line[64];
    std::snprintf(line, sizeof line, "Commit = %.3f ms\n", static_cast<double>(platform::MonotonicNs() - start) / 1e6);
    platform::DebugOutput(line);
    if (committed) return true;
    if (!ReportInstallFailure()) PostError(kTextUpdateFailed);
    return false;
}

bool UpdateRun::HasRoom() const { return !m_installs || m_installs->HasRoom(); }

void UpdateRun::PostUpdatingFile() {
    m_lastStatus = kTextUpdatingFile;
    m_sink.PostStatus(kTextUpdatingFile, static_cast<std::int32_t>(m_currentFile + 1),
                      static_cast<std::uint32_t>(m_updateFiles.size()));
}

bool UpdateRun::SharesDecoding() const { return !m_fetchingSigned && m_installs && m_installs->SharesDecoding(); }

bool UpdateRun::HandOverEarly(std::shared_ptr<FilePayload> payload) {
    const FileRecord& entry = m_updateFiles[m_currentFile];
    std::optional<Sha256Digest> expected;
    if (!ExpectedDigest(entry, expected)) return false;
    m_early = payload;
    m_installs->Hand(entry, std::move(payload), expected);
    return true;
}

void UpdateRun::EarlyFileArrived() {
    m_early.reset();  // whole now, and with the installs since its size came
    FinishCurrentFile(m_updateFiles[m_currentFile]);
}

bool UpdateRun::HandOver(std::shared_ptr<FilePayload> payload) {
    const FileRecord& entry = m_updateFiles[m_currentFile];
    if (m_fetchingSigned) {
        // The manifest and its signature stay in memory for CheckManifest.
        TakeSignedFile(entry, *payload);
        return State() != UpdateState::Stopped;
    }
    std::optional<Sha256Digest> expected;
    if (!ExpectedDigest(entry, expected)) return false;
    m_installs->Hand(entry, std::move(payload), expected);
    FinishCurrentFile(entry);
    return true;
}

void UpdateRun::FileProgress(std::uint64_t arrived, std::uint64_t total) {
    const FileRecord* entry = FileToFetch();
    m_currentBytes = entry && total > 0 ? entry->size * arrived / total : 0;
    ReportOverall();
}

void UpdateRun::AbandonFile() {
    if (m_early) m_early->StopWaiting();
    m_early.reset();
    if (!m_fetchingSigned) m_shownBytes = std::max(m_shownBytes, m_installedBytes + m_currentBytes);
    m_currentBytes = 0;
}

bool UpdateRun::ExpectedDigest(const FileRecord& entry, std::optional<Sha256Digest>& expected) {
    if (!m_manifestCheck) return true;
    const Sha256Digest* published = m_manifestCheck->Expected(entry);
    if (!published) {
        PostError(kTextUpdateMismatch);
        return false;
    }
    expected = *published;
    return true;
}

void UpdateRun::FinishCurrentFile(const FileRecord& entry) {
    // The file is whole and handed over: it counts as done in the whole update
    // (a failed install ends the run), and a later drop gets the full set of
    // reconnects again.
    m_installedBytes += entry.size;
    m_handedOver.push_back(entry);
    m_currentBytes = 0;
    m_retriesUsed = 0;
    SetState(UpdateState::NextFile);
    ++m_currentFile;
    ReportOverall();
}

void UpdateRun::TakeSignedFile(const FileRecord& entry, FilePayload& payload) {
    m_currentBytes = 0;
    if (!m_manifestCheck->Take(entry, payload)) {
        PostError(kTextInternalError4);
        return;
    }
    SetState(UpdateState::NextFile);
    ++m_currentFile;
}

void UpdateRun::ReportOverall() {
    OverallProgress progress;
    if (m_meter.Update(m_installedBytes + m_currentBytes, platform::TickCountMs(), progress)) {
        m_sink.PostOverallProgress(progress);
    }
}

// --- The install side ---------------------------------------------------------------

bool UpdateRun::InstallsBusy() const { return m_installs && !m_installs->Idle(); }

bool UpdateRun::ReportInstallFailure() {
    const std::optional<InstallResult> failure = m_installs ? m_installs->Failure() : std::nullopt;
    if (!failure) return false;
    switch (*failure) {
        case InstallResult::BadData: PostError(kTextInternalError4); break;
        case InstallResult::NotPublished: PostError(kTextUpdateMismatch); break;
        default: PostError(kTextUpdateFailed); break;
    }
    return true;
}

// --- Reconnects ---------------------------------------------------------------------

std::optional<std::uint32_t> UpdateRun::TakeRetryPause() {
    if (!m_wasAccepted || m_retriesUsed >= m_setup.retryPausesMs.size()) return std::nullopt;
    return m_setup.retryPausesMs[m_retriesUsed++];
}

}  // namespace zarn
