#include "update/TcpFileSource.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "net/FrameCodec.h"
#include "net/Protocol.h"
#include "platform/Clock.h"
#include "update/Bzip2Payload.h"
#include "update/ParallelBzip2.h"
#include "update/UpdateRun.h"
#include "update/UpdateSink.h"

namespace zarn {
namespace {

// Compressed sizes from 2^31 on are beyond anything the server publishes, and
// rounding them up to whole chunks would no longer fit a signed 32-bit count.
constexpr std::uint32_t kMaxPackedSize = 0x7fffffff;

std::uint64_t ChunkBytes(std::int32_t chunks) { return static_cast<std::uint64_t>(chunks) * kChunkSize; }

}  // namespace

TcpFileSource::TcpFileSource(UpdateRun& run, ConnectionFactory connect, std::function<void()> wakeWorker)
    : m_run(run), m_connect(std::move(connect)), m_wakeWorker(std::move(wakeWorker)) {}

TcpFileSource::~TcpFileSource() {
    AbandonFile();
    ReleaseConnection();
}

void TcpFileSource::SetState(UpdateState state) { m_run.SetState(state); }
void TcpFileSource::PostStatus(TextId id) { m_run.PostStatus(id); }
void TcpFileSource::PostError(TextId id) { m_run.PostError(id); }

bool TcpFileSource::Step() {
    const UpdateState state = m_run.State();
    // From the file list on, a lost link ends the run before anything queued
    // is looked at: a file whose last chunks came before the loss is not installed.
    const bool connecting = state == UpdateState::Connect || state == UpdateState::Stopped ||
                            state == UpdateState::WaitConnection || state == UpdateState::RetryPause;
    if (!connecting && LinkLost()) {
        // Files received before the loss are installed first (they are whole);
        // should one of them fail, that failure is the run's error, not a retry.
        AbandonFile();
        if (m_run.InstallsBusy()) return false;
        if (m_run.ReportInstallFailure()) return true;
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

bool TcpFileSource::LinkLost() const {
    if (!m_connection) return true;
    const LinkState link = m_connection->GetLinkState();
    return link == LinkState::Idle || link == LinkState::Failed;
}

bool TcpFileSource::StepConnect() {
    // A reconnect said "connecting" when its pause began.
    if (!m_run.WasAccepted()) PostStatus(kTextConnecting);
    if (m_connect) m_connection = m_connect();
    if (m_connection && m_connection->Open()) {
        m_connection->SetActivityCallback(m_wakeWorker);
        if (m_connection->Start()) {
            SetState(UpdateState::WaitConnection);
            return true;
        }
    }
    ReleaseConnection();
    if (m_run.WasAccepted()) {
        RetryOrFail(kTextConnectionLost);
    } else {
        PostError(kTextInternetError);
    }
    return true;
}

bool TcpFileSource::StepWaitConnection() {
    switch (m_connection ? m_connection->GetLinkState() : LinkState::Failed) {
        case LinkState::Failed:
            ReleaseConnection();
            // Refused or never accepted at the start: retrying cannot help. A
            // reconnect that fails is one attempt of the retry.
            if (m_run.WasAccepted()) {
                RetryOrFail(kTextConnectionLost);
            } else {
                PostError(kTextNoConnection);
            }
            return true;
        case LinkState::Ready:
            m_run.MarkAccepted();
            // A reconnect asks for the whole list again.
            m_run.BeginList();
            m_connection->Send(FileListRequest, nullptr, 0);
            SetState(UpdateState::ReceiveFileList);
            PostStatus(kTextConnected);
            return true;
        default: return false;  // still connecting; the connection bounds the handshake
    }
}

bool TcpFileSource::StepReceiveFileList() {
    NetMessagePtr message;
    if (!m_connection->Receive(message)) return false;
    switch (message->Id()) {
        case FileListEntry: TakeListEntry(*message); break;
        case FileListEnd: m_run.FinishList(); break;
        default: PostError(kTextInternalError1); break;
    }
    return true;
}

void TcpFileSource::TakeListEntry(const NetMessage& message) {
    if (message.Size() < kFileRecordSize) {
        PostError(kTextInternalError1);
        return;
    }
    m_run.TakeListEntry(
        DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize>(message.Payload(), kFileRecordSize)));
}

bool TcpFileSource::StepNextFile() {
    const FileRecord* next = m_run.FileToFetch();
    if (!next) return m_run.FinishFetching();
    // Packed data waiting for install is bounded: the next file waits for room.
    if (!m_run.HasRoom()) return false;
    RequestFile(*next);
    return true;
}

void TcpFileSource::RequestFile(const FileRecord& entry) {
    m_run.PostUpdatingFile();
    std::uint8_t path[kPathFieldSize];
    EncodePath(entry.path, std::span<std::uint8_t, kPathFieldSize>(path));
    m_connection->Send(FileRequest, path, sizeof path);
    SetState(UpdateState::WaitFileSize);
}

bool TcpFileSource::StepWaitFileSize() {
    NetMessagePtr message;
    if (!m_connection->Receive(message)) return false;
    if (message->Id() == static_cast<std::int32_t>(FileSize) && message->Size() >= kFileSizePayloadSize) {
        TakeFileSize(*message);
    } else {
        PostError(kTextInternalError2);
    }
    return true;
}

void TcpFileSource::TakeFileSize(const NetMessage& message) {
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
    if (m_run.SharesDecoding() && WorthSharing(packedSize)) {
        // Its blocks unpack while the rest of it downloads.
        m_arriving = std::make_shared<ArrivingData>(std::move(m_packedData), packedSize);
        if (!m_run.HandOverEarly(std::make_shared<ArrivingBzip2Payload>(m_arriving))) {
            m_arriving.reset();
            return;
        }
    }
    m_run.Sink().PostProgress(m_packedSize, m_chunkCount);
    SetState(UpdateState::ReceiveFileData);
}

std::uint8_t* TcpFileSource::ChunkBuffer() { return m_arriving ? m_arriving->Buffer() : m_packedData.get(); }

void TcpFileSource::AbandonFile() {
    m_packedData.reset();
    if (m_arriving) m_arriving->Abort();
    m_arriving.reset();
    m_run.AbandonFile();
}

bool TcpFileSource::StepReceiveFileData() {
    NetMessagePtr message;
    if (!m_connection->Receive(message)) return false;
    if (message->Id() == static_cast<std::int32_t>(FileChunk) && message->Size() >= kChunkSize) {
        TakeChunk(*message);
    } else {
        PostError(kTextInternalError3);
    }
    return true;
}

void TcpFileSource::TakeChunk(const NetMessage& message) {
    // The buffer has room for exactly the chunks the size announced, and the
    // file is handed over (leaving this state) as soon as the last one is in.
    std::memcpy(ChunkBuffer() + ChunkBytes(m_chunkCount), message.Payload(), kChunkSize);
    ++m_chunkCount;
    if (m_arriving) m_arriving->Arrived(std::min<std::uint64_t>(ChunkBytes(m_chunkCount), m_packedSize));
    m_run.Sink().PostProgress(m_packedSize, m_chunkCount);
    m_run.FileProgress(ReceivedBytes(m_packedSize, m_chunkCount), m_packedSize);
    if (ChunkBytes(m_chunkCount) < m_packedSize) return;
    HandOverCurrentFile();
}

void TcpFileSource::HandOverCurrentFile() {
    PostStatus(kTextApplyChanges);
    if (m_arriving) {
        m_arriving.reset();  // whole now, and with the installs since its size came
        m_run.EarlyFileArrived();
        return;
    }
    m_run.HandOver(std::make_shared<Bzip2Payload>(std::move(m_packedData), m_packedSize));
}

bool TcpFileSource::StepRetryPause() {
    // The worker rests between idle steps and a stop wakes it, so a cancel
    // during the pause ends the run at once.
    if (platform::TickCountMs() < m_retryAtMs) return false;
    SetState(UpdateState::Connect);
    return true;
}

void TcpFileSource::RetryOrFail(TextId finalError) {
    ReleaseConnection();
    AbandonFile();
    const std::optional<std::uint32_t> pause = m_run.TakeRetryPause();
    if (!pause) {
        PostError(finalError);
        return;
    }
    m_retryAtMs = platform::TickCountMs() + *pause;
    SetState(UpdateState::RetryPause);
    PostStatus(kTextConnecting);
}

void TcpFileSource::ReleaseConnection() { m_connection.reset(); }

}  // namespace zarn
