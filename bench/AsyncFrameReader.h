// The benchmark clients' receive side: frames through the project's codec from
// a buffer larger than one frame, so that one read can take in many chunks.
#pragma once

// A standard header before Asio's: Asio decides from the library's own macros
// how it allocates (aligned_alloc or not), and every file must decide alike.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "net/FrameCodec.h"

namespace zarn::bench {

class AsyncFrameReader {
public:
    AsyncFrameReader(asio::ip::tcp::socket& socket, std::size_t bufferSize)
        : m_socket(socket), m_buffer(bufferSize) {}

    // The next frame; false when the stream breaks or the receive fails.
    asio::awaitable<bool> Next(DecodedFrame& frame) {
        for (;;) {
            const auto result = DecodeFrame({m_buffer.data() + m_begin, m_end - m_begin}, m_receive);
            if (result.status == DecodeStatus::Broken) co_return false;
            if (result.status == DecodeStatus::Frame) {
                frame = result.frame;
                m_begin += frame.frameSize;
                co_return true;
            }
            // Only the unfinished frame moves to the front, and only when the end is near.
            if (m_buffer.size() - m_end < kReceiveWindow) {
                std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
                m_end -= m_begin;
                m_begin = 0;
            }
            asio::error_code ec;
            const std::size_t got =
                co_await m_socket.async_read_some(asio::buffer(m_buffer.data() + m_end, m_buffer.size() - m_end),
                                                  asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                m_error = ec;
                co_return false;
            }
            m_end += got;
        }
    }

    // Why the last Next failed: the receive error, or none for a broken frame.
    const asio::error_code& Error() const { return m_error; }

private:
    asio::ip::tcp::socket& m_socket;
    asio::error_code m_error;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_begin = 0;  // the next frame starts here
    std::size_t m_end = 0;    // bytes received up to here
    ChecksumCounter m_receive;
};

}  // namespace zarn::bench
