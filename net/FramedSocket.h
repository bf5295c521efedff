// One connected socket that carries whole frames: the sender builds each frame
// in a fixed buffer and sends it whole, the receiver buffers bytes until a whole
// valid frame is there. One thread may send, another receive, and the owner may
// Close from a third; they share only the open flag and the socket.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/FrameCodec.h"
#include "net/FrameReceiver.h"
#include "net/NetMessage.h"
#include "net/TokenBucket.h"
#include "platform/Event.h"
#include "platform/NetworkEvent.h"
#include "platform/SocketHandle.h"

namespace zarn {

class FramedSocket {
public:
    // A receive time-out with all bits set waits for ever.
    static constexpr std::uint32_t kNoTimeout = platform::kInfinite;

    FramedSocket() = default;
    // Closes the connection and releases its descriptor and event.
    ~FramedSocket();
    FramedSocket(const FramedSocket&) = delete;
    FramedSocket& operator=(const FramedSocket&) = delete;

    // Takes a connected socket, prepares it and opens the object. On success the
    // object owns the socket and `socket` is left empty; on failure (an invalid
    // socket, an object that had one already, no event) `socket` keeps it.
    bool Attach(platform::SocketHandle& socket);
    // Sends one message whole. A message that does not match the length table is
    // refused and the object stays open; a failure of the connection closes it.
    bool SendFrame(std::uint32_t id, const std::uint8_t* payload, std::size_t size);
    // Sends `count` bytes, waiting while the socket cannot take more, for at most
    // the send limit in all.
    bool SendAll(const std::uint8_t* bytes, std::size_t count);
    // How long one SendAll may wait for a peer that does not take our bytes
    // (ten seconds unless set).
    void SetSendLimit(std::uint32_t ms) { m_sendLimitMs = ms; }
    // Reads at most `bytesPerSecond` (0: no limit) from now on. Set before the
    // first receive, on the receiving thread.
    void SetReceiveRate(std::uint64_t bytesPerSecond);
    // Puts the next valid message into `holder`. A time-out returns false and
    // keeps the object open with its buffered bytes; a broken stream, the peer's
    // close or Close on another thread return false with the object closed.
    bool ReceiveFrame(NetMessagePtr& holder, std::uint32_t timeoutMs);
    // Ends the connection for good and wakes a thread waiting in ReceiveFrame.
    void Close();
    bool IsOpen() const { return m_open.load(); }

private:
    bool Fail();
    bool ReceiveMore();
    // Waits, without reading, until the rate allows the next read; false when
    // the object was closed meanwhile.
    bool PaceReceive();
    bool TakeFrame(const DecodedFrame& frame, NetMessagePtr& holder);

    platform::SocketHandle m_socket;
    FrameReceiver m_receiver;
    std::array<std::uint8_t, kFrameHeaderSize + kMaxFrameBody> m_sendBuffer;
    platform::NetworkEvent m_networkEvent;
    std::atomic<bool> m_open{false};
    // Set when the object closes: a paced receiver waits on it.
    platform::Event m_closed{platform::EventReset::Manual, false};
    TokenBucket m_receiveBucket;
    std::uint64_t m_sendLimitMs = 10000;
    ChecksumCounter m_sendCounter;
};

}  // namespace zarn
