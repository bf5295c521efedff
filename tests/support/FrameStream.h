// One end of a scripted conversation over a connected Asio socket, shared by the
// launcher-side test peer and the scripted server: frames go through the
// project's codec with this end's own checksum counters (one per direction),
// raw bytes can go out for misbehaviour, and every wait has a time-out. Only the
// calling thread runs the socket's io_context.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "net/FrameCodec.h"
#include "net/FrameReceiver.h"

namespace zarn::test {

enum class ReceiveStatus { Frame, Closed, Broken, TimedOut };

struct ReceivedFrame {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> payload;  // without the checksum
};

class FrameStream {
public:
    static constexpr std::chrono::milliseconds kWait{10000};

    FrameStream(asio::io_context& io, asio::ip::tcp::socket& socket);
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    // A new connection: forgets buffered bytes and starts both counters again.
    void Restart();

    // The whole frame as it goes on the wire, through this end's send counter;
    // empty when the codec refuses the message. Several of them sent with one
    // SendRaw arrive together.
    std::vector<std::uint8_t> Encode(std::uint32_t id, std::span<const std::uint8_t> payload = {});
    // One frame through the codec; false when the codec refuses it or the send fails.
    bool SendFrame(std::uint32_t id, std::span<const std::uint8_t> payload = {});
    // False when the peer does not take the bytes within `timeout`.
    bool SendRaw(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout = kWait);

    ReceiveStatus Receive(ReceivedFrame& frame, std::chrono::milliseconds timeout = kWait);
    // Why the last Receive said Broken.
    FrameError LastError() const { return m_lastError; }
    // True when the peer closes the connection within `timeout` (frames before are dropped).
    bool WaitForClose(std::chrono::milliseconds timeout = kWait);

    std::uint32_t SendCount() const { return m_send.Count(); }
    std::uint32_t ReceiveCount() const { return m_receiver.Count(); }

private:
    ReceiveStatus ReadSome(std::chrono::milliseconds timeout);
    // Runs the io_context until `done` or `timeout`; a late operation is cancelled.
    bool RunUntil(const bool& done, std::chrono::milliseconds timeout);

    asio::io_context& m_io;
    asio::ip::tcp::socket& m_socket;
    FrameReceiver m_receiver;
    ChecksumCounter m_send;
    FrameError m_lastError = FrameError::None;
};

}  // namespace zarn::test
