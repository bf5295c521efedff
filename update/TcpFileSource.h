// The update server's TCP session as a source of files: connect and wait to
// be accepted, ask for the list and take its entries, then for each file the
// run asks for send its path, take its compressed size and its chunks of
// kChunkSize bytes, and hand the bzip2 data to the run. A large file is
// handed over as soon as its size is known, so that it unpacks while it
// downloads. A link lost after the server had accepted us is retried after a
// pause (the run keeps the budget of reconnects); before that, it ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "files/FileRecord.h"
#include "net/NetMessage.h"
#include "net/ServerConnection.h"
#include "update/ArrivingData.h"
#include "update/FileSource.h"
#include "update/TextId.h"
#include "update/UpdateState.h"

namespace zarn {

class UpdateRun;

class TcpFileSource : public FileSource {
public:
    // `wakeWorker` is called from the connection's thread whenever a message
    // arrives or the link changes.
    TcpFileSource(UpdateRun& run, ConnectionFactory connect, std::function<void()> wakeWorker);
    // Releases the connection, if one is left; a file arriving stops.
    ~TcpFileSource() override;
    TcpFileSource(const TcpFileSource&) = delete;
    TcpFileSource& operator=(const TcpFileSource&) = delete;

    bool Step() override;

private:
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

    void TakeListEntry(const NetMessage& message);
    void RequestFile(const FileRecord& entry);
    void TakeFileSize(const NetMessage& message);
    void TakeChunk(const NetMessage& message);
    void HandOverCurrentFile();
    void ReleaseConnection();
    // The file downloading now will not be completed: its early install stops.
    void AbandonFile();
    std::uint8_t* ChunkBuffer();

    void SetState(UpdateState state);
    void PostStatus(TextId id);
    void PostError(TextId id);

    UpdateRun& m_run;
    const ConnectionFactory m_connect;
    const std::function<void()> m_wakeWorker;
    // The connection this run made, if any.
    std::unique_ptr<ServerConnection> m_connection;
    std::uint64_t m_retryAtMs = 0;  // when the pause before a reconnect ends

    // The file downloading now.
    std::uint32_t m_packedSize = 0;
    std::int32_t m_chunkCount = 0;
    // Room for whole chunks: the compressed size rounded up to the chunk size.
    std::unique_ptr<std::uint8_t[]> m_packedData;
    // Instead, for a large file handed to the installs as soon as its size is
    // known: its chunks go there, and it unpacks while it downloads.
    std::shared_ptr<ArrivingData> m_arriving;
};

}  // namespace zarn
