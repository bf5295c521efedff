/*
 * Unconsumed bytes lie between m_begin and m_end in one fixed buffer: Received() moves the end
 * forward, Consume() and Skip() the start. Peek() only notes a frame's size and the counter after
 * it, and Consume() commits both together. Room(), Skip() and Reset() void that note, so a
 * Consume() right after them does nothing.
 */
#include "net/FrameReceiver.h"

#include <algorithm>
#include <cstring>

namespace zarn {

FrameReceiver::FrameReceiver(std::size_t capacity) : m_capacity(std::max(capacity, kReceiveWindow)) {
    m_buffer.reset(new std::uint8_t[m_capacity]);
}

std::span<std::uint8_t> FrameReceiver::Room() {
    // With a buffer of one window the rest moves to the front before every read
    // that follows a frame; in a larger one only when its end comes near.
    if (m_begin != 0 && m_capacity - m_end < kReceiveWindow) {
        // The two ranges can overlap, which memcpy does not allow.
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    m_peekedSize = 0;
    return {m_buffer.get() + m_end, m_capacity - m_end};
}

void FrameReceiver::Received(std::size_t count) { m_end += std::min(count, m_capacity - m_end); }

std::size_t FrameReceiver::Append(std::span<const std::uint8_t> bytes) {
    const std::span<std::uint8_t> room = Room();
    const std::size_t taken = std::min(room.size(), bytes.size());
    if (taken != 0) std::memcpy(room.data(), bytes.data(), taken);
    Received(taken);
    return taken;
}

DecodeResult FrameReceiver::Peek() {
    // DecodeFrame advances the counter it is given, so it gets a copy; peeking twice then checks
    // the frame against the same count.
    m_peekedCounter = m_counter;
    const DecodeResult result = DecodeFrame(Buffered(), m_peekedCounter);
    m_peekedSize = result.status == DecodeStatus::Frame ? result.frame.frameSize : 0;
    return result;
}

void FrameReceiver::Consume() {
    if (m_peekedSize == 0) return;
    m_begin += m_peekedSize;
    m_counter = m_peekedCounter;
    m_peekedSize = 0;
}

void FrameReceiver::Skip(std::size_t count) {
    m_begin += std::min(count, m_end - m_begin);
    m_peekedSize = 0;
}

void FrameReceiver::Reset() {
    m_begin = 0;
    m_end = 0;
    m_counter.Reset();
    m_peekedSize = 0;
}

}  // namespace zarn
