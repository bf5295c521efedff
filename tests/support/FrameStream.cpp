/*
 * Gives blocking calls with time-outs over an asynchronous socket. SendRaw and ReadSome each start
 * one operation and leave it to RunUntil, which runs the io_context until the operation ends or is
 * cancelled. Received bytes go into m_receiver, from which Receive takes one decoded frame at a
 * time. Encode passes m_send to the codec, so frames should go out in the order they were encoded.
 */
#include "tests/support/FrameStream.h"

#include <asio/write.hpp>

namespace zarn::test {

FrameStream::FrameStream(asio::io_context& io, asio::ip::tcp::socket& socket) : m_io(io), m_socket(socket) {}

void FrameStream::Restart() {
    m_receiver.Reset();
    m_send.Reset();
    m_lastError = FrameError::None;
}

std::vector<std::uint8_t> FrameStream::Encode(std::uint32_t id, std::span<const std::uint8_t> payload) {
    // Sized for the largest frame, then cut to what the codec wrote.
    std::vector<std::uint8_t> frame(kFrameHeaderSize + kMaxFrameBody);
    const std::size_t size = EncodeFrame(id, payload.empty() ? nullptr : payload.data(), payload.size(), m_send, frame);
    frame.resize(size);
    return frame;
}

bool FrameStream::SendFrame(std::uint32_t id, std::span<const std::uint8_t> payload) {
    const std::vector<std::uint8_t> frame = Encode(id, payload);
    return !frame.empty() && SendRaw(frame);
}

bool FrameStream::RunUntil(const bool& done, std::chrono::milliseconds timeout) {
    // An io_context that ran out of work stays stopped, and without restart the next run would
    // return at once.
    m_io.restart();
    // Returns early when no work is left, so a finished operation does not use up the timeout.
    m_io.run_for(timeout);
    if (done) return true;
    // Whatever is still pending completes as cancelled before the buffers go away.
    asio::error_code ignored;
    m_socket.cancel(ignored);
    m_io.restart();
    // The handlers write to locals of SendRaw or ReadSome and must have run before those return.
    // The result stays false even if the operation succeeds at this point.
    m_io.run();
    return false;
}

bool FrameStream::SendRaw(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
    bool done = false;
    asio::error_code result;
    asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), [&](const asio::error_code& ec, std::size_t) {
        result = ec;
        done = true;
    });
    return RunUntil(done, timeout) && !result;
}

ReceiveStatus FrameStream::ReadSome(std::chrono::milliseconds timeout) {
    bool done = false;
    asio::error_code result;
    std::size_t got = 0;
    const std::span<std::uint8_t> room = m_receiver.Room();
    m_socket.async_read_some(asio::buffer(room.data(), room.size()), [&](const asio::error_code& ec, std::size_t n) {
        result = ec;
        got = n;
        done = true;
    });
    if (!RunUntil(done, timeout)) return ReceiveStatus::TimedOut;
    if (result) return ReceiveStatus::Closed;  // end of stream, reset or closed here: the connection is gone
    m_receiver.Received(got);
    // Frame means here only that bytes arrived; Receive finds out whether they complete one.
    return ReceiveStatus::Frame;
}

ReceiveStatus FrameStream::Receive(ReceivedFrame& frame, std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks at the buffer before the socket, since one read can bring several frames.
        const DecodeResult result = m_receiver.Peek();
        if (result.status == DecodeStatus::Broken) {
            m_lastError = result.error;
            return ReceiveStatus::Broken;
        }
        if (result.status == DecodeStatus::Frame) {
            frame.id = result.frame.id;
            const auto payload = result.frame.body.first(result.frame.payloadSize);
            // Copied before Consume, because the body is a view of memory that the frame does not
            // own; first() leaves out what follows the payload.
            frame.payload.assign(payload.begin(), payload.end());
            m_receiver.Consume();
            return ReceiveStatus::Frame;
        }
        // One deadline covers all reads, so a peer that sends byte by byte cannot extend the wait.
        // Less than a millisecond left rounds down to 0 and counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ReceiveStatus::TimedOut;
        const ReceiveStatus status = ReadSome(left);
        if (status != ReceiveStatus::Frame) return status;
    }
}

bool FrameStream::WaitForClose(std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        m_receiver.Skip(m_receiver.Buffered().size());  // whatever the peer still sent is of no interest
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const ReceiveStatus status = ReadSome(left);
        if (status == ReceiveStatus::Closed) return true;
        // Any other result means more bytes came, which the next round drops.
        if (status == ReceiveStatus::TimedOut) return false;
    }
}

}  // namespace zarn::test
