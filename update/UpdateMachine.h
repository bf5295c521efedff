// One update run, one small piece per Step: connect, get the server's list,
// plan, then request, receive and install each file, and finally report done.
// Steps run on one worker thread; the engine reports only through UpdateSink.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/FileRecord.h"
#include "files/LocalInventory.h"
#include "files/ServerPath.h"
#include "net/NetMessage.h"
#include "net/ServerConnection.h"
#include "update/InstallPipeline.h"
#include "update/PublisherKeys.h"
#include "update/UpdateSink.h"
#include "update/TextId.h"
#include "update/TransferMeter.h"
#include "update/UpdateState.h"

namespace zarn {

class ManifestCheck;

// What one update run works with, chosen by the front end.
struct UpdateSetup {
    // Makes the run's connection to the update server.
    ConnectionFactory connect;
    // The install folder (the one that holds Game): the server's paths, the
    // local inventory and the installed files are relative to it.
    std::string installFolder = ".";
    // A link lost after the server had accepted us is tried again: one
    // reconnect after each of these pauses, in turn (so their number is the
    // number of reconnects). Files installed before stay; the new plan skips
    // them. Tests shorten the pauses.
    std::vector<std::uint32_t> retryPausesMs{1000, 2000, 4000};
    // The publisher's keys: with any, the run installs only what the
    // publisher's signed manifest names (ManifestCheck).
    PublisherKeys publisherKeys{};
    // Whether the inventory may trust the state it keeps beside Game, or reads
    // every file (--verify).
    InventoryMode inventoryMode = InventoryMode::Trusted;
};

class UpdateMachine {
public:
    // `wakeWorker` is called from the connection's thread whenever a message
    // arrives or the link changes; the owner's worker may rest until then.
    UpdateMachine(UpdateSink& sink, std::function<void()> wakeWorker, UpdateSetup setup);
    // Releases the connection, if one is left. The owner stops its worker first.
    ~UpdateMachine();
    UpdateMachine(const UpdateMachine&) = delete;
    UpdateMachine& operator=(const UpdateMachine&) = delete;

    // One piece of work, on the worker thread. False when it found nothing to
    // do (waiting for the server, or Stopped): the owner may then rest for a
    // short while or until woken, instead of stepping again at once.
    bool Step();
    // On the worker thread: received files still wait for or are under install
    // (the install thread wakes the worker when one is done).
    bool InstallsPending() const { return m_installs && !m_installs->Idle(); }

    UpdateState State() const { return static_cast<UpdateState>(m_updateState.load()); }
    // The front end sets Connect just before it starts its worker.
    void SetState(UpdateState state) { m_updateState.store(static_cast<std::int32_t>(state)); }

    // Status and error by text id; the front end picks the language. PostError
    // sets Stopped before it posts.
    void PostStatus(TextId id);
    void PostError(TextId id);

    // How long the owner's worker may rest after an idle step before looking
    // again even without a wake-up.
    static constexpr std::uint32_t kIdleRestMs = 100;

private:
    bool StepUnguarded();
    void EndAfterException() noexcept;
    bool LinkLost() const;
    bool StepConnect();
    bool StepWaitConnection();
    bool StepReceiveFileList();
    bool StepNextFile();
    bool StepWaitFileSize();
    bool StepReceiveFileData();
    bool StepRetryPause();
    // The link went down after the server had accepted us (or a reconnect
    // failed): pause and connect again while reconnects are left, else end
    // the run with `finalError`.
    void RetryOrFail(TextId finalError);
    // Bytes of the current file that have arrived, counted as unpacked bytes.
    std::uint64_t CurrentFileBytes() const;
    void ReportOverall();

    void TakeListEntry(const NetMessage& message);
    void FinishList();
    // Begins the update list's files: the first one next, the whole update's total.
    void StartUpdateFiles();
    void RequestFile();
    void TakeFileSize(const NetMessage& message);
    void TakeChunk(const NetMessage& message);
    void InstallCurrentFile();
    void FinishCurrentFile(const FileRecord& entry);
    // The publisher's digest for `entry` when the build checks one; false,
    // after the run's error, when the manifest does not name the file.
    bool ExpectedDigest(const FileRecord& entry, std::optional<Sha256Digest>& expected);
    bool ReportInstallFailure();
    // With the publisher's keys: the manifest and its signature come first.
    bool CheckManifest();
    void TakeSignedFile(const FileRecord& entry);
    void ReleaseConnection();
    // The file downloading now will not be completed: its early install stops.
    void AbandonArrivingFile();
    std::uint8_t* ChunkBuffer();

    // The data of one run.
    std::vector<FileRecord> m_serverFiles;
    ServerPathSet m_serverPaths;  // the paths of m_serverFiles, for their case-blind duplicates
    std::vector<FileRecord> m_updateFiles;
    std::int32_t m_currentFile = 0;
    std::uint32_t m_packedSize = 0;
    std::int32_t m_chunkCount = 0;
    // Room for whole chunks: the compressed size rounded up to the chunk size.
    std::unique_ptr<std::uint8_t[]> m_packedData;
    // Instead, for a large file handed to the installs as soon as its size is
    // known: its chunks go there, and it unpacks while it downloads.
    std::shared_ptr<ArrivingData> m_arriving;
    std::atomic<std::int32_t> m_updateState{static_cast<std::int32_t>(UpdateState::Connect)};

    UpdateSink& m_sink;
    std::function<void()> m_wakeWorker;
    const UpdateSetup m_setup;
    // The connection this run made, if any.
    std::unique_ptr<ServerConnection> m_connection;
    bool m_endPosted = false;  // the run's one error or done went to the sink

    // Retrying after a lost link.
    bool m_wasAccepted = false;     // a connection of this run reached Ready
    std::size_t m_retriesUsed = 0;  // reconnects since the last installed file
    std::uint64_t m_retryAtMs = 0;  // when the pause ends
    // The whole update's progress: unpacked bytes installed in this run (across
    // reconnects) and the meter that turns them into speed and time left.
    std::uint64_t m_installedBytes = 0;
    TransferMeter m_meter;
    // Set when the build (or a test) gives the publisher's keys.
    std::unique_ptr<ManifestCheck> m_manifestCheck;
    bool m_fetchingSigned = false;  // the update list holds the manifest and its signature

    // Unpacks and writes received files while the next one downloads; made
    // with the update list. Last, so that it stops first.
    std::unique_ptr<InstallPipeline> m_installs;
};

}  // namespace zarn
