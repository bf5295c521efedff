// What one update run installs and how, whatever fetches the files: the
// server's list checked entry by entry, the plan (with the publisher's keys,
// the signed manifest and its checks first), the hand-over of each file's
// data to the install side, the whole update's progress, the status texts,
// the budget of reconnects and the run's one end. A FileSource (today the TCP
// session, TcpFileSource) drives it from the worker thread: it fetches the
// list and the files the run asks for and hands their data over here; it
// never touches the plan, the checks or the installs itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "files/FileRecord.h"
#include "files/Manifest.h"
#include "files/ServerPath.h"
#include "files/Sha256.h"
#include "update/FilePayload.h"
#include "update/TextId.h"
#include "update/TransferMeter.h"
#include "update/UpdateSetup.h"
#include "update/UpdateSink.h"
#include "update/UpdateState.h"

namespace zarn {

class InstallPipeline;
class ManifestCheck;

class UpdateRun {
public:
    // `wakeWorker` is called (from the install threads) whenever an install
    // ends, so that a resting worker looks again.
    UpdateRun(UpdateSink& sink, std::function<void()> wakeWorker, const UpdateSetup& setup);
    // Stops the installs; a file under way is finished first.
    ~UpdateRun();
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    UpdateState State() const { return static_cast<UpdateState>(m_updateState.load()); }
    void SetState(UpdateState state) { m_updateState.store(static_cast<std::int32_t>(state)); }
    const UpdateSetup& Setup() const { return m_setup; }
    UpdateSink& Sink() { return m_sink; }
    // What a source keeps on the install folder's volume, besides the staged
    // files, until the update lands (the HTTP source's fetched chunks), in
    // bytes, for the planned files: asked once they are planned, and counted
    // with them when the room for the update is checked. None by default.
    using KeptBytesFor = std::function<std::uint64_t(std::span<const FileRecord> planned)>;
    void SetKeptBytesFor(KeptBytesFor keptBytesFor) { m_keptBytesFor = std::move(keptBytesFor); }

    // Status and error by text id. PostError sets Stopped, then stops the
    // installs and any file still arriving, then posts: the run's one end.
    void PostStatus(TextId id);
    void PostError(TextId id);
    // After an exception left a step: Stopped, and the run's error unless one
    // end went out already.
    void EndAfterException() noexcept;
    // The owner stopped the run while the inventory was under way: Stopped,
    // the installs cancelled, and nothing posted (the front end has gone).
    void EndStopped();

    // --- The server's list ---
    // A (re)connect receives the whole list again.
    void BeginList();
    // One entry; its path must be safe and unique (even case-blind), else the
    // run ends (false) before anything at all is fetched.
    bool TakeListEntry(const FileRecord& record);
    // The list is whole: plans the files (after a reconnect the files
    // installed so far are current and the new plan skips them) and goes to NextFile.
    void FinishList();
    // Instead of FinishList, when the list came with the publisher's digests
    // (an HTTP release's index): plans against them; with `checkRelease` (its
    // signature was the publisher's) the release rules of the signed manifest
    // apply too. Goes to NextFile.
    void FinishPublishedList(Manifest published, bool checkRelease);

    // --- The files, in the plan's order ---
    // The file to fetch next; null once every planned file has been handed over.
    const FileRecord* FileToFetch() const;
    // That file and the ones after it, in the order they are to be handed
    // over: a source with several requests in flight fetches ahead from here
    // and still hands the files over one by one, in this order.
    std::span<const FileRecord> FilesLeft() const;
    // With no file left to fetch: false while installs are under way; else
    // puts the whole update in place at once ("apply changes") and ends the
    // run (done, or its error), or, after the signed pair, checks the
    // manifest and plans the files themselves.
    bool FinishFetching();
    // Every file of the update is in place and the run has ended done.
    bool Landed() const { return m_landed; }
    // Whether another file may be fetched: the data waiting for install is bounded.
    bool HasRoom() const;
    // "Updating file i/n" for the file to fetch next.
    void PostUpdatingFile();
    // Whether the install side shares one large file's decoding among several
    // threads, so that it pays to hand a large file over while it arrives.
    bool SharesDecoding() const;
    // The data of the file to fetch next, still arriving: its install begins
    // now. False when the run ended instead (the manifest does not name it).
    bool HandOverEarly(std::shared_ptr<FilePayload> payload);
    // The file handed over early has arrived whole: it counts as done.
    void EarlyFileArrived();
    // The whole data of the file to fetch next: to the installs (or, for the
    // signed pair, to the manifest check); the next file comes next. False
    // when the run ended instead.
    bool HandOver(std::shared_ptr<FilePayload> payload);
    // `arrived` of `total` bytes of the current file's data are in (the whole
    // update's progress counts them as that share of its unpacked size).
    void FileProgress(std::uint64_t arrived, std::uint64_t total);
    // The current file will not be completed (the link was lost): an install
    // that began early stops waiting for it, and its progress goes.
    void AbandonFile();

    // --- The install side ---
    bool InstallsBusy() const;
    // When an install failed: ends the run with its text (true).
    bool ReportInstallFailure();

    // --- Reconnects ---
    // A connection of this run was accepted: from now on a lost link is retried.
    void MarkAccepted() { m_wasAccepted = true; }
    bool WasAccepted() const { return m_wasAccepted; }
    // The pause before the next reconnect; none when the run was never
    // accepted or its reconnects are used up (each installed file gives the
    // full set back).
    std::optional<std::uint32_t> TakeRetryPause();

private:
    // Stopped, the installs and any file still arriving stopped: before the run's one end.
    void Stop();
    // Before the first plan of the run: a commit that a killed run left half
    // done is finished (CommitJournal.h), so that the plan and the release
    // check see one whole release.
    void FinishLastCommit();
    // After a reconnect's plan: the files staged already (not yet in place,
    // so the plan names them again) are not fetched twice.
    void SkipStagedFiles();
    // The staged update in place, and for a signed release its record of
    // files with the files it dropped removed (none of it when nothing is
    // staged and the record says this release already); false, after the
    // run's error, when it failed.
    bool CommitInstalls();
    // Starts the planned files; false, after the run's end, when they do not
    // fit on the install folder's volume.
    bool StartUpdateFiles();
    bool FitsOnDisk();
    bool CheckManifest();
    void FinishCurrentFile(const FileRecord& entry);
    void TakeSignedFile(const FileRecord& entry, FilePayload& payload);
    // The publisher's digest for `entry` when the build checks one; false,
    // after the run's error, when the manifest does not name the file.
    bool ExpectedDigest(const FileRecord& entry, std::optional<Sha256Digest>& expected);
    void ReportOverall();

    UpdateSink& m_sink;
    std::function<void()> m_wakeWorker;
    const UpdateSetup& m_setup;
    std::atomic<std::int32_t> m_updateState{static_cast<std::int32_t>(UpdateState::Connect)};
    bool m_endPosted = false;  // the run's one error or done went to the sink
    KeptBytesFor m_keptBytesFor;
    bool m_landed = false;

    // The data of one run.
    std::vector<FileRecord> m_serverFiles;
    ServerPathSet m_serverPaths;  // the paths of m_serverFiles, for their case-blind duplicates
    std::vector<FileRecord> m_updateFiles;
    std::vector<FileRecord> m_handedOver;  // every file handed over whole in this run, across reconnects
    std::size_t m_currentFile = 0;
    bool m_lastCommitChecked = false;
    TextId m_lastStatus = kTextError;  // the last status PostStatus posted
    std::shared_ptr<FilePayload> m_early;  // the current file, handed over while it arrives

    // Reconnects.
    bool m_wasAccepted = false;
    std::size_t m_retriesUsed = 0;  // since the last installed file

    // The whole update's progress: unpacked bytes installed in this run
    // (across reconnects), the current file's share, and the meter that turns
    // them into speed and time left.
    std::uint64_t m_installedBytes = 0;
    std::uint64_t m_currentBytes = 0;
    std::uint64_t m_shownBytes = 0;  // done as shown when a file was abandoned, until the next plan
    TransferMeter m_meter;

    // Set when the build (or a test) gives the publisher's keys.
    std::unique_ptr<ManifestCheck> m_manifestCheck;
    bool m_fetchingSigned = false;  // the update list holds the manifest and its signature

    // Unpacks and writes handed-over files while the next ones are fetched;
    // made with the first update list that has files. Last, so that it stops first.
    std::unique_ptr<InstallPipeline> m_installs;
};

}  // namespace zarn
