#include "net/FramedSocket.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/Clock.h"
#include "platform/Socket.h"

namespace zarn {
namespace {

constexpr std::uint32_t kKeepAliveIdleMs = 15000;
constexpr std::uint32_t kKeepAliveIntervalMs = 3000;
constexpr std::uint32_t kSocketTimeoutMs = 10000;
constexpr std::uint32_t kWritableWaitMs = 10;
// A paced receiver reads this much at a time (less at slow rates), and wakes at
// least this often while it waits for the rate to allow it.
constexpr std::uint64_t kPacedReadBytes = 4096;
constexpr std::uint64_t kPaceWaitSliceMs = 200;

}  // namespace

FramedSocket::~FramedSocket() {
    Close();
    // The members then release the event and the descriptor: only now, when no
    // other thread can be inside a call on it, may its number be reused.
}

bool FramedSocket::Attach(platform::SocketHandle& socket) {
    if (!socket.Valid() || m_socket.Valid()) return false;
    platform::SetKeepAlive(socket, kKeepAliveIdleMs, kKeepAliveIntervalMs);
    platform::SetIoTimeouts(socket, kSocketTimeoutMs);
    if (!m_networkEvent.Create(socket)) return false;
    platform::SetNoDelay(socket);
    m_socket = std::move(socket);
    m_receiver.Reset();
    m_sendCounter.Reset();
    m_open.store(true);
    return true;
}

bool FramedSocket::SendFrame(std::uint32_t id, const std::uint8_t* payload, std::size_t size) {
    const std::size_t frameSize = EncodeFrame(id, payload, size, m_sendCounter, m_sendBuffer);
    if (frameSize == 0) return false;
    return SendAll(m_sendBuffer.data(), frameSize);
}

bool FramedSocket::SendAll(const std::uint8_t* bytes, std::size_t count) {
    if (!m_open.load()) return false;
    const std::uint64_t start = platform::TickCountMs();
    std::size_t sent = 0;
    while (sent < count) {
        if (!m_open.load()) return false;
        const platform::IoResult result = platform::SendSome(m_socket, bytes + sent, count - sent);
        if (result.status == platform::IoStatus::Bytes) {
            sent += result.bytes;
            continue;
        }
        if (result.status != platform::IoStatus::WouldBlock) return Fail();
        if (platform::TickCountMs() - start > m_sendLimitMs) return Fail();
        const platform::WaitStatus writable = platform::WaitWritable(m_socket, kWritableWaitMs);
        if (writable == platform::WaitStatus::Failed) return Fail();
        if (writable == platform::WaitStatus::TimedOut) platform::SleepMs(1);
    }
    return true;
}

bool FramedSocket::ReceiveFrame(NetMessagePtr& holder, std::uint32_t timeoutMs) {
    if (!m_open.load()) return false;
    for (;;) {
        const DecodeResult decoded = m_receiver.Peek();
        if (decoded.status == DecodeStatus::Frame) return TakeFrame(decoded.frame, holder);
        if (decoded.status == DecodeStatus::Broken) return Fail();

        if (!PaceReceive()) return false;
        switch (m_networkEvent.Wait(timeoutMs)) {
            case platform::NetworkWait::TimedOut: return false;
            case platform::NetworkWait::Failed: return Fail();
            case platform::NetworkWait::Readable:
                if (!ReceiveMore()) return Fail();
                break;
            case platform::NetworkWait::Signalled: break;  // Close ran on another thread; the open flag says so
        }
        if (!m_open.load()) return false;
    }
}

void FramedSocket::Close() { Fail(); }

bool FramedSocket::Fail() {
    // Every end of the connection, a failure or Close, ends it on the wire at once
    // and wakes the receiver; the descriptor itself is released by the destructor.
    if (m_open.exchange(false)) {
        m_networkEvent.Signal();
        m_closed.Set();
        platform::ShutdownAbortive(m_socket);
    }
    return false;
}

void FramedSocket::SetReceiveRate(std::uint64_t bytesPerSecond) {
    m_receiveBucket = TokenBucket(bytesPerSecond, platform::TickCountMs());
}

bool FramedSocket::PaceReceive() {
    if (!m_receiveBucket.Limited()) return true;
    // Reads of a few KiB (or 50 ms worth at slow rates) keep the pace even
    // without turning into a read per byte.
    const std::uint64_t free = m_receiver.Room().size();
    const std::uint64_t wanted =
        std::max<std::uint64_t>(1, std::min({kPacedReadBytes, free, m_receiveBucket.Rate() / 20}));
    for (;;) {
        const std::uint64_t waitMs = m_receiveBucket.WaitMsFor(wanted, platform::TickCountMs());
        if (waitMs == 0) return true;
        if (m_closed.Wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(waitMs, kPaceWaitSliceMs)))) return false;
    }
}

bool FramedSocket::ReceiveMore() {
    const std::span<std::uint8_t> room = m_receiver.Room();
    std::size_t wanted = room.size();
    if (m_receiveBucket.Limited()) {
        wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(wanted, m_receiveBucket.Available(platform::TickCountMs())));
        if (wanted == 0) return true;  // the next pace waits for tokens
    }
    const platform::IoResult result = platform::ReceiveSome(m_socket, room.data(), wanted);
    if (result.status == platform::IoStatus::Bytes) {
        m_receiver.Received(result.bytes);
        m_receiveBucket.Take(result.bytes);
    }
    return result.status == platform::IoStatus::Bytes || result.status == platform::IoStatus::WouldBlock;
}

bool FramedSocket::TakeFrame(const DecodedFrame& frame, NetMessagePtr& holder) {
    NetMessagePtr message(new (std::nothrow) NetMessage);
    if (!message || !message->Assign(static_cast<std::int32_t>(frame.id), frame.body.data(), frame.body.size())) {
        return false;  // still open, the frame stays buffered (and uncounted) for the next call
    }
    m_receiver.Consume();
    holder = std::move(message);
    return true;
}

}  // namespace zarn
