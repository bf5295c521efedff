#include "update/UpdateMachine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "files/LocalInventory.h"
#include "files/ServerPath.h"
#include "net/FrameCodec.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "update/InstallFile.h"
#include "update/ManifestCheck.h"
#include "update/PlanUpdate.h"

namespace zarn {
namespace {

// Compressed sizes from 2^31 on are beyond anything the server publishes, and
// rounding them up to whole chunks would no longer fit a signed 32-bit count.
constexpr std::uint32_t kMaxPackedSize = 0x7fffffff;

std::uint64_t ChunkBytes(std::int32_t chunks) { return static_cast<std::uint64_t>(chunks) * kChunkSize; }

}  // namespace

UpdateMachine::UpdateMachine(UpdateSink& sink, std::function<void()> wakeWorker, UpdateSetup setup)
    : m_sink(sink), m_wakeWorker(std::move(wakeWorker)), m_setup(std::move(setup)) {}

UpdateMachine::~UpdateMachine() {
    AbandonArrivingFile();
    ReleaseConnection();
}

bool UpdateMachine::Step() {
    try {
        return StepUnguarded();
    } catch (...) {
        EndAfterException();
        return true;
    }
}

void UpdateMachine::EndAfterException() noexcept {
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

void UpdateMachine::PostStatus(TextId id) { m_sink.PostStatus(id, 0, 0); }

void UpdateMachine::PostError(TextId id) {
    // Stopped first: from here on Step does nothing, whatever the front end does.
    SetState(UpdateState::Stopped);
    m_packedData.reset();
    AbandonArrivingFile();
    if (m_installs) m_installs->Cancel();
    m_endPosted = true;
    m_sink.PostError(id);
}

bool UpdateMachine::StepUnguarded() {
    const UpdateState state = State();
    // A failed install ends the run as soon as it is known; it concerns a file
    // that came before anything the connection may have lost.
    if (state != UpdateState::Stopped && ReportInstallFailure()) return true;
    // From the file list on, a lost link ends the run before anything queued
    // is looked at: a file whose last chunks came before the loss is not installed.
    const bool connecting = state == UpdateState::Connect || state == UpdateState::Stopped ||
                            state == UpdateState::WaitConnection || state == UpdateState::RetryPause;
    if (!connecting && LinkLost()) {
        // Files received before the loss are installed first (they are whole);
        // should one of them fail, that failure is the run's error, not a retry.
        AbandonArrivingFile();
        if (m_installs && !m_installs->Idle()) return false;
        if (ReportInstallFailure()) return true;
        RetryOrFail(kTextConnectionLost);
        return true;
    }
    switch (state) {
        case UpdateState::Connect: return StepConnect();
        case UpdateState::WaitConnection: return StepWaitConnection();
        case UpdateState::ReceiveFileList: return StepReceiveFileList();
        case UpdateState::NextFile: return StepNextFile();
        case UpdateState::WaitFileSize: return StepWaitFileSize();
        case UpdateState::ReceiveFileData: return StepReceiveFileData();
        case UpdateState::RetryPause: return StepRetryPause();
        default: return false;  // Stopped, or a value no state has
    }
}

bool UpdateMachine::LinkLost() const {
    if (!m_connection) return true;
    const LinkState link = m_connection->GetLinkState();
    return link == LinkState::Idle || link == LinkState::Failed;
}

bool UpdateMachine::StepConnect() {
    // A reconnect said "connecting" when its pause began.
    if (!m_wasAccepted) PostStatus(kTextConnecting);
    if (m_setup.connect) m_connection = m_setup.connect();
    if (m_connection && m_connection->Open()) {
        m_connection->SetActivityCallback(m_wakeWorker);
        if (m_connection->Start()) {
            SetState(UpdateState::WaitConnection);
            return true;
        }
    }
    ReleaseConnection();
    if (m_wasAccepted) {
        RetryOrFail(kTextConnectionLost);
    } else {
        PostError(kTextInternetError);
    }
    return true;
}

bool UpdateMachine::StepWaitConnection() {
    switch (m_connection ? m_connection->GetLinkState() : LinkState::Failed) {
        case LinkState::Failed:
            ReleaseConnection();
            // Refused or never accepted at the start: retrying cannot help. A
            // reconnect that fails is one attempt of the retry.
            if (m_wasAccepted) {
                RetryOrFail(kTextConnectionLost);
            } else {
                PostError(kTextNoConnection);
            }
            return true;
        case LinkState::Ready:
            m_wasAccepted = true;
            // A reconnect asks for the whole list again.
            m_serverFiles.clear();
            m_serverPaths = ServerPathSet();
            m_connection->Send(FileListRequest, nullptr, 0);
            SetState(UpdateState::ReceiveFileList);
            PostStatus(kTextConnected);
            return true;
        default: return false;  // still connecting; the connection bounds the handshake
    }
}

bool UpdateMachine::StepReceiveFileList() {
    NetMessagePtr message;
    if (!m_connection->Receive(message)) return false;
    switch (message->Id()) {
        case FileListEntry: TakeListEntry(*message); break;
        case FileListEnd: FinishList(); break;
        default: PostError(kTextInternalError1); break;
    }
    return true;
}

void UpdateMachine::TakeListEntry(const NetMessage& message) {
    if (message.Size() < kFileRecordSize) {
        PostError(kTextInternalError1);
        return;
    }
    const FileRecord record =
        DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize>(message.Payload(), kFileRecordSize));
    // The server's paths are hostile until proven otherwise: one bad entry ends
    // the run before anything at all is downloaded. So does a second name for
    // one file on a case-insensitive system.
    if (!IsSafeServerPath(record.path) || !m_serverPaths.Insert(record.path)) {
        PostError(kTextInternalError1);
        return;
    }
    m_serverFiles.push_back(record);
}

void UpdateMachine::FinishList() {
    PostStatus(kTextUpdatingFileInfo);
    // After a reconnect the files installed so far are current and the new
    // plan skips them; they still count as done in the whole update. The
    // installs of the previous connection have all finished by now.
    m_updateFiles.clear();
    if (m_setup.publisherKeys.required) {
        // The manifest and its signature are fetched first; the plan waits for them.
        m_manifestCheck =
            std::make_unique<ManifestCheck>(m_setup.publisherKeys, m_setup.installFolder, m_setup.inventoryMode);
        if (const auto refusal = m_manifestCheck->SignedFiles(m_serverFiles, m_updateFiles)) {
            PostError(*refusal);
            return;
        }
        m_fetchingSigned = true;
    } else {
        PlanUpdate(m_serverFiles, m_updateFiles, m_setup.installFolder, m_setup.inventoryMode);
    }
    StartUpdateFiles();
    SetState(UpdateState::NextFile);
}

void UpdateMachine::StartUpdateFiles() {
    m_currentFile = 0;
    // One install thread for the run, kept across reconnects; none while only
    // the manifest and its signature are fetched, nor when nothing is to do.
    if (!m_installs && !m_fetchingSigned && !m_updateFiles.empty())
        m_installs = std::make_unique<InstallPipeline>(m_setup.installFolder, m_wakeWorker);
    std::uint64_t total = m_installedBytes;
    for (const FileRecord& entry : m_updateFiles) total += entry.size;
    m_meter.Begin(m_installedBytes, total, platform::TickCountMs());
    ReportOverall();
}

bool UpdateMachine::CheckManifest() {
    m_fetchingSigned = false;
    if (const auto refusal = m_manifestCheck->Verify(m_serverFiles, UnixTimeNow())) {
        PostError(*refusal);
        return true;
    }
    m_updateFiles.clear();
    m_manifestCheck->Plan(m_serverFiles, m_updateFiles);
    StartUpdateFiles();  // the whole update counts the files themselves from here
    return true;         // still NextFile: now the files themselves
}

bool UpdateMachine::StepNextFile() {
    if (static_cast<std::size_t>(m_currentFile) >= m_updateFiles.size()) {
        // The last installs are under way; the manifest's digests are written
        // only once every file is in place.
        if (m_installs && !m_installs->Idle()) return false;
        if (ReportInstallFailure()) return true;
        if (m_fetchingSigned) return CheckManifest();
        if (m_manifestCheck && !m_manifestCheck->Finish()) {
            PostError(kTextUpdateFailed);
            return true;
        }
        // The next start trusts what was just installed instead of reading it again.
        NoteInstalledFiles(u"Game", m_updateFiles, m_setup.installFolder);
        SetState(UpdateState::Stopped);
        m_endPosted = true;
        m_sink.PostDone();
        return true;
    }
    // Packed data waiting for install is bounded: the next file waits for room.
    if (m_installs && !m_installs->HasRoom()) return false;
    RequestFile();
    return true;
}

void UpdateMachine::RequestFile() {
    const auto count = static_cast<std::uint32_t>(m_updateFiles.size());
    m_sink.PostStatus(kTextUpdatingFile, m_currentFile + 1, count);

    std::uint8_t path[kPathFieldSize];
    EncodePath(m_updateFiles[static_cast<std::size_t>(m_currentFile)].path,
               std::span<std::uint8_t, kPathFieldSize>(path));
    m_connection->Send(FileRequest, path, sizeof path);
    SetState(UpdateState::WaitFileSize);
}

bool UpdateMachine::StepWaitFileSize() {
    NetMessagePtr message;
    if (!m_connection->Receive(message)) return false;
    if (message->Id() == static_cast<std::int32_t>(FileSize) && message->Size() >= kFileSizePayloadSize) {
        TakeFileSize(*message);
    } else {
        PostError(kTextInternalError2);
    }
    return true;
}

void UpdateMachine::TakeFileSize(const NetMessage& message) {
    const std::uint32_t packedSize =
        DecodeFileSize(std::span<const std::uint8_t, kFileSizePayloadSize>(message.Payload(), kFileSizePayloadSize));
    if (packedSize == 0 || packedSize > kMaxPackedSize) {
        PostError(kTextInternalError2);
        return;
    }
    const std::uint64_t chunks = (packedSize + kChunkSize - 1) / kChunkSize;
    // Not cleared: every byte that is used is written by a chunk first.
    m_packedData.reset(new (std::nothrow) std::uint8_t[chunks * kChunkSize]);
    if (!m_packedData) {
        PostError(kTextUpdateFailed);
        return;
    }
    m_packedSize = packedSize;
    m_chunkCount = 0;
    if (!m_fetchingSigned && m_installs && m_installs->UnpacksWhileArriving(packedSize)) {
        // Its blocks unpack while the rest of it downloads.
        const FileRecord& entry = m_updateFiles[static_cast<std::size_t>(m_currentFile)];
        std::optional<Sha256Digest> expected;
        if (!ExpectedDigest(entry, expected)) return;
        m_arriving = std::make_shared<ArrivingData>(std::move(m_packedData), packedSize);
        m_installs->HandArriving(entry, m_arriving, expected);
    }
    m_sink.PostProgress(m_packedSize, m_chunkCount);
    SetState(UpdateState::ReceiveFileData);
}

std::uint8_t* UpdateMachine::ChunkBuffer() { return m_arriving ? m_arriving->Buffer() : m_packedData.get(); }

void UpdateMachine::AbandonArrivingFile() {
    if (m_arriving) m_arriving->Abort();
    m_arriving.reset();
}

bool UpdateMachine::StepReceiveFileData() {
    NetMessagePtr message;
    if (!m_connection->Receive(message)) return false;
    if (message->Id() == static_cast<std::int32_t>(FileChunk) && message->Size() >= kChunkSize) {
        TakeChunk(*message);
    } else {
        PostError(kTextInternalError3);
    }
    return true;
}

void UpdateMachine::TakeChunk(const NetMessage& message) {
    // The buffer has room for exactly the chunks the size announced, and the
    // file is installed (leaving this state) as soon as the last one is in.
    std::memcpy(ChunkBuffer() + ChunkBytes(m_chunkCount), message.Payload(), kChunkSize);
    ++m_chunkCount;
    if (m_arriving) m_arriving->Arrived(std::min<std::uint64_t>(ChunkBytes(m_chunkCount), m_packedSize));
    m_sink.PostProgress(m_packedSize, m_chunkCount);
    ReportOverall();
    if (ChunkBytes(m_chunkCount) < m_packedSize) return;
    InstallCurrentFile();
}

void UpdateMachine::InstallCurrentFile() {
    PostStatus(kTextApplyChanges);
    const FileRecord& entry = m_updateFiles[static_cast<std::size_t>(m_currentFile)];
    if (m_arriving) {
        m_arriving.reset();  // whole now, and with the installs since its size came
        FinishCurrentFile(entry);
        return;
    }
    if (m_fetchingSigned) {
        // The manifest and its signature stay in memory for CheckManifest.
        TakeSignedFile(entry);
        return;
    }
    std::optional<Sha256Digest> expected;
    if (!ExpectedDigest(entry, expected)) return;
    m_installs->Hand(entry, std::move(m_packedData), m_packedSize, expected);
    FinishCurrentFile(entry);
}

bool UpdateMachine::ExpectedDigest(const FileRecord& entry, std::optional<Sha256Digest>& expected) {
    if (!m_manifestCheck) return true;
    const Sha256Digest* published = m_manifestCheck->Expected(entry);
    if (!published) {
        PostError(kTextUpdateMismatch);
        return false;
    }
    expected = *published;
    return true;
}

void UpdateMachine::FinishCurrentFile(const FileRecord& entry) {
    // The file is whole and handed over: it counts as done in the whole update
    // (a failed install ends the run), and a later drop gets the full set of
    // reconnects again.
    m_installedBytes += entry.size;
    m_retriesUsed = 0;
    SetState(UpdateState::NextFile);
    ++m_currentFile;
    ReportOverall();
}

bool UpdateMachine::ReportInstallFailure() {
    const std::optional<InstallResult> failure = m_installs ? m_installs->Failure() : std::nullopt;
    if (!failure) return false;
    switch (*failure) {
        case InstallResult::BadData: PostError(kTextInternalError4); break;
        case InstallResult::NotPublished: PostError(kTextUpdateMismatch); break;
        default: PostError(kTextUpdateFailed); break;
    }
    return true;
}

bool UpdateMachine::StepRetryPause() {
    // The worker rests between idle steps and a stop wakes it, so a cancel
    // during the pause ends the run at once.
    if (platform::TickCountMs() < m_retryAtMs) return false;
    SetState(UpdateState::Connect);
    return true;
}

void UpdateMachine::RetryOrFail(TextId finalError) {
    ReleaseConnection();
    m_packedData.reset();
    AbandonArrivingFile();
    if (!m_wasAccepted || m_retriesUsed >= m_setup.retryPausesMs.size()) {
        PostError(finalError);
        return;
    }
    m_retryAtMs = platform::TickCountMs() + m_setup.retryPausesMs[m_retriesUsed++];
    SetState(UpdateState::RetryPause);
    PostStatus(kTextConnecting);
}

std::uint64_t UpdateMachine::CurrentFileBytes() const {
    if ((!m_packedData && !m_arriving) || m_packedSize == 0 ||
        static_cast<std::size_t>(m_currentFile) >= m_updateFiles.size())
        return 0;
    const std::uint64_t size = m_updateFiles[static_cast<std::size_t>(m_currentFile)].size;
    return size * ReceivedBytes(m_packedSize, m_chunkCount) / m_packedSize;
}

void UpdateMachine::ReportOverall() {
    OverallProgress progress;
    if (m_meter.Update(m_installedBytes + CurrentFileBytes(), platform::TickCountMs(), progress)) {
        m_sink.PostOverallProgress(progress);
    }
}

void UpdateMachine::TakeSignedFile(const FileRecord& entry) {
    const bool taken = m_manifestCheck->Take(entry, {m_packedData.get(), m_packedSize});
    m_packedData.reset();
    if (!taken) {
        PostError(kTextInternalError4);
        return;
    }
    SetState(UpdateState::NextFile);
    ++m_currentFile;
}

void UpdateMachine::ReleaseConnection() { m_connection.reset(); }

}  // namespace zarn
