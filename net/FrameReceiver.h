// The receiving end of one connection's frames, with no I/O: a window of
// received bytes, this direction's checksum counter, and the frame at the front.
// The caller reads from its socket into Room(), reports the bytes with
// Received(), and takes frames with Peek() and Consume(). The launcher's
// connection, the update server's sessions, the test peer and the benchmark
// clients all receive through it.
//
// A frame is checked when Peek() finds it and counted when it is consumed, so a
// frame the caller cannot take yet (no memory for it) verifies again on the
// next Peek(). A broken stream stays broken: Peek() keeps saying so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "net/FrameCodec.h"

namespace zarn {

class FrameReceiver {
public:
    // `capacity` bytes of buffer, at least kReceiveWindow. A larger buffer lets
    // one read take in many frames; a frame still never grows past the window.
    explicit FrameReceiver(std::size_t capacity = kReceiveWindow);

    // Where the next received bytes go. Moves the unconsumed bytes to the front
    // first when the space behind them is smaller than the window, which ends
    // the life of every frame body handed out before. Never empty after Peek()
    // said NeedMore.
    std::span<std::uint8_t> Room();
    // The first `count` bytes of Room() now hold received data.
    void Received(std::size_t count);
    // Copies as much of `bytes` as there is room for; returns how many it took.
    std::size_t Append(std::span<const std::uint8_t> bytes);

    // The frame at the front, checked against the counter; its body points into
    // the buffer and stays valid until the next Room(), Append() or Reset().
    DecodeResult Peek();
    // Drops the frame the last Peek() found and keeps its checksum; nothing
    // when that Peek() found no frame.
    void Consume();
    // Drops `count` bytes that are not frames (at most what is buffered) and
    // keeps the counter.
    void Skip(std::size_t count);
    // A new connection: no bytes, the counter at zero.
    void Reset();

    // The bytes received and not consumed yet.
    std::span<const std::uint8_t> Buffered() const { return {m_buffer.get() + m_begin, m_end - m_begin}; }
    // Checksummed frames consumed so far.
    std::uint32_t Count() const { return m_counter.Count(); }

private:
    // Not cleared: only received bytes are ever read.
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_capacity;
    std::size_t m_begin = 0;  // the next frame starts here
    std::size_t m_end = 0;    // bytes received up to here
    ChecksumCounter m_counter;
    // What the last Peek() found: the frame's size (0 for none) and the counter after it.
    std::size_t m_peekedSize = 0;
    ChecksumCounter m_peekedCounter;
};

}  // namespace zarn
