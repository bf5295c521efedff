// A scripted update server for tests: listens on 127.0.0.1 (a port the OS
// picks), accepts connections one after another on its own thread, and plays a
// script against each, speaking through the project's frame codec with its own
// checksum counters, or putting raw bytes on the wire for misbehaviour. Every
// wait has a time-out, so a test never hangs on a launcher that stays silent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "tests/support/FrameStream.h"
#include "tests/support/TestData.h"  // PackBzip2, for the files a script answers with

namespace zarn::test {

using ScriptedFrame = ReceivedFrame;

// The server's side of one accepted connection.
class ScriptedConnection {
public:
    static constexpr std::chrono::milliseconds kWait{10000};
    virtual ~ScriptedConnection() = default;

    // Reads one frame; false on close, a broken frame or time-out.
    virtual bool Receive(ScriptedFrame& frame, std::chrono::milliseconds timeout = kWait) = 0;
    // True when the next frame is the launcher's hello ("ZLAUNCHER").
    virtual bool ExpectHello() = 0;
    virtual bool SendAccept() = 0;
    // One frame through the codec (checksummed where the codec says so).
    virtual bool Send(std::uint32_t id, std::span<const std::uint8_t> payload = {}) = 0;
    virtual bool SendRaw(std::span<const std::uint8_t> bytes) = 0;
    // A frame's wire bytes through this connection's send counter, to be sent
    // later with SendRaw: several frames in one write arrive together. Empty
    // when the codec refuses the message.
    virtual std::vector<std::uint8_t> Encode(std::uint32_t id, std::span<const std::uint8_t> payload = {}) = 0;

    // The usual answers: hello + accept; the list request answered with
    // `records` and the end; a file request answered with the size and chunks of
    // `packed` (bzip2 data). Each false on any deviation from the script.
    virtual bool Handshake() = 0;
    virtual bool AnswerList(const std::vector<FileRecord>& records) = 0;
    virtual bool AnswerFile(std::span<const std::uint8_t> packed) = 0;
    // The two halves of AnswerFile, for scripts that look at the request or
    // answer it differently: reads a file request (its path into `path` when
    // given), and sends the size and zero-padded chunks of `packed`.
    virtual bool ExpectFileRequest(PathField* path = nullptr) = 0;
    virtual bool SendFileData(std::span<const std::uint8_t> packed) = 0;
    // Reads frames until the launcher closes the connection (true) or time-out.
    virtual bool WaitForClose(std::chrono::milliseconds timeout = kWait) = 0;
    // Ends the connection: gracefully, or with a reset.
    virtual void Close() = 0;
    virtual void Reset() = 0;
};

class ScriptedServer {
public:
    using Script = std::function<void(ScriptedConnection&)>;

    // Each accepted connection runs `script` on the server's thread, then is closed.
    explicit ScriptedServer(Script script);
    // Stops accepting, ends a connection under way and joins the thread.
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const;
    // How many connections were accepted so far.
    int Connections() const;
    // Waits until `count` scripts have run to their end.
    bool WaitForScripts(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zarn::test
