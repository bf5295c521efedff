// The benchmark clients' receive side: frames through the project's receiver
// with a buffer larger than one frame, so that one read can take in many chunks.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/FrameCodec.h"
#include "net/FrameReceiver.h"

namespace zarn::bench {

class AsyncFrameReader {
public:
    AsyncFrameReader(asio::ip::tcp::socket& socket, std::size_t bufferSize)
        : m_socket(socket), m_receiver(bufferSize) {}

    // The next frame; false when the stream breaks or the receive fails. The
    // frame's body stays valid until the next call.
    asio::awaitable<bool> Next(DecodedFrame& frame) {
        for (;;) {
            const auto result = m_receiver.Peek();
            if (result.status == DecodeStatus::Broken) co_return false;
            if (result.status == DecodeStatus::Frame) {
                frame = result.frame;
                m_receiver.Consume();
                co_return true;
            }
            asio::error_code ec;
            const std::span<std::uint8_t> room = m_receiver.Room();
            const std::size_t got = co_await m_socket.async_read_some(asio::buffer(room.data(), room.size()),
                                                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                m_error = ec;
                co_return false;
            }
            m_receiver.Received(got);
        }
    }

    // Why the last Next failed: the receive error, or none for a broken frame.
    const asio::error_code& Error() const { return m_error; }

private:
    asio::ip::tcp::socket& m_socket;
    asio::error_code m_error;
    FrameReceiver m_receiver;
};

}  // namespace zarn::bench
