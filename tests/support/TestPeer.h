// A launcher-side peer for tests: a blocking client on a real TCP socket that
// speaks through the project's frame codec (its own checksum counters per
// direction), and can also put raw bytes on the wire for scripted misbehaviour.
// Every wait has a time-out, so a test never hangs on a silent server.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"
#include "net/FrameCodec.h"
#include "tests/support/FrameStream.h"

namespace zarn::test {

class TestPeer {
public:
    static constexpr std::chrono::milliseconds kWait{10000};

    TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    bool Connect(std::uint16_t port);
    // Connects with a small receive buffer, so that a slow reader really holds the server up.
    bool ConnectWithReceiveBuffer(std::uint16_t port, int bytes);
    // A pause before each chunk that RequestFile reads: a launcher on a slow line.
    void SetChunkPause(std::chrono::milliseconds pause) { m_chunkPause = pause; }
    void Close();

    // One frame through the codec; false when the codec refuses it or the send fails.
    bool SendFrame(std::uint32_t id, std::span<const std::uint8_t> payload = {}) {
        return m_stream.SendFrame(id, payload);
    }
    bool SendRaw(std::span<const std::uint8_t> bytes) { return m_stream.SendRaw(bytes); }

    ReceiveStatus Receive(ReceivedFrame& frame, std::chrono::milliseconds timeout = kWait) {
        return m_stream.Receive(frame, timeout);
    }
    // Why the last Receive said Broken.
    FrameError LastError() const { return m_stream.LastError(); }
    // True when the server closes the connection within `timeout` (any frames before are dropped).
    bool WaitForClose(std::chrono::milliseconds timeout = kWait) { return m_stream.WaitForClose(timeout); }

    // The launcher's conversation, step by step; false on any deviation.
    bool Hello(std::string_view text);
    bool Hello();
    bool RequestList(std::vector<FileRecord>& list);
    // The compressed data of one file, cut to the announced length.
    bool RequestFile(const PathField& path, std::vector<std::uint8_t>& packed);
    bool RequestFile(std::u16string_view path, std::vector<std::uint8_t>& packed);
    // Sends a file request and reads nothing back.
    bool SendFileRequest(std::u16string_view path);

    std::uint32_t SendCount() const { return m_stream.SendCount(); }
    std::uint32_t ReceiveCount() const { return m_stream.ReceiveCount(); }

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    FrameStream m_stream;
    std::chrono::milliseconds m_chunkPause{0};
};

// bzip2 data unpacked with libbz2, as the launcher does; nothing when it does
// not unpack to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> Unpack(std::span<const std::uint8_t> packed, std::size_t size);

// The 200-byte wire form of a path.
std::vector<std::uint8_t> PathPayload(std::u16string_view path);

}  // namespace zarn::test
