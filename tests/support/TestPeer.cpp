#include "tests/support/TestPeer.h"

#include <bzlib.h>

#include <asio/connect.hpp>
#include <asio/write.hpp>
#include <cstring>
#include <thread>

#include "net/Protocol.h"

namespace zarn::test {

TestPeer::TestPeer() : m_socket(m_io), m_window(kReceiveWindow) {}

bool TestPeer::Connect(std::uint16_t port) {
    asio::error_code ec;
    m_socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

bool TestPeer::ConnectWithReceiveBuffer(std::uint16_t port, int bytes) {
    asio::error_code ec;
    m_socket.open(asio::ip::tcp::v4(), ec);
    if (!ec) m_socket.set_option(asio::socket_base::receive_buffer_size(bytes), ec);
    return !ec && Connect(port);
}

void TestPeer::Close() {
    asio::error_code ignored;
    m_socket.close(ignored);
}

bool TestPeer::SendFrame(std::uint32_t id, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> frame(kFrameHeaderSize + kMaxFrameBody);
    const std::size_t size = EncodeFrame(id, payload.empty() ? nullptr : payload.data(), payload.size(), m_send, frame);
    if (size == 0) return false;
    return SendRaw({frame.data(), size});
}

bool TestPeer::SendRaw(std::span<const std::uint8_t> bytes) {
    asio::error_code ec;
    asio::write(m_socket, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
}

ReceiveStatus TestPeer::ReadSome(std::chrono::milliseconds timeout) {
    std::optional<asio::error_code> result;
    std::size_t got = 0;
    m_socket.async_read_some(asio::buffer(m_window.data() + m_buffered, m_window.size() - m_buffered),
                             [&](const asio::error_code& ec, std::size_t n) {
                                 result = ec;
                                 got = n;
                             });
    m_io.restart();
    m_io.run_for(timeout);
    if (!result) {
        m_socket.cancel();
        m_io.restart();
        m_io.run();
        return ReceiveStatus::TimedOut;
    }
    if (*result) return ReceiveStatus::Closed;  // end of stream or reset: the server let go
    m_buffered += got;
    return ReceiveStatus::Frame;
}

ReceiveStatus TestPeer::Receive(ReceivedFrame& frame, std::chrono::milliseconds timeout) {
    for (;;) {
        const DecodeResult result = DecodeFrame({m_window.data(), m_buffered}, m_receive);
        if (result.status == DecodeStatus::Broken) {
            m_lastError = result.error;
            return ReceiveStatus::Broken;
        }
        if (result.status == DecodeStatus::Frame) {
            frame.id = result.frame.id;
            frame.payload.assign(result.frame.body.begin(),
                                 result.frame.body.begin() + static_cast<std::ptrdiff_t>(result.frame.payloadSize));
            std::memmove(m_window.data(), m_window.data() + result.frame.frameSize,
                         m_buffered - result.frame.frameSize);
            m_buffered -= result.frame.frameSize;
            return ReceiveStatus::Frame;
        }
        const ReceiveStatus status = ReadSome(timeout);
        if (status != ReceiveStatus::Frame) return status;
    }
}

bool TestPeer::WaitForClose(std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        m_buffered = 0;  // whatever the server still sent is of no interest
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const ReceiveStatus status = ReadSome(left);
        if (status == ReceiveStatus::Closed) return true;
        if (status == ReceiveStatus::TimedOut) return false;
    }
}

bool TestPeer::Hello(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!SendFrame(kHelloId, {bytes, text.size()})) return false;
    ReceivedFrame frame;
    return Receive(frame) == ReceiveStatus::Frame && frame.id == kAcceptId;
}

bool TestPeer::Hello() { return Hello(kHelloText); }

bool TestPeer::RequestList(std::vector<FileRecord>& list) {
    list.clear();
    if (!SendFrame(FileListRequest)) return false;
    for (;;) {
        ReceivedFrame frame;
        if (Receive(frame) != ReceiveStatus::Frame) return false;
        if (frame.id == FileListEnd) return true;
        if (frame.id != FileListEntry) return false;
        list.push_back(DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize>(frame.payload.data(), kFileRecordSize)));
    }
}

bool TestPeer::RequestFile(const PathField& path, std::vector<std::uint8_t>& packed) {
    std::array<std::uint8_t, kPathFieldSize> payload;
    EncodePath(path, payload);
    if (!SendFrame(FileRequest, payload)) return false;
    ReceivedFrame frame;
    if (Receive(frame) != ReceiveStatus::Frame || frame.id != FileSize) return false;
    const std::uint32_t size = frame.payload[0] | frame.payload[1] << 8 | frame.payload[2] << 16 |
                               static_cast<std::uint32_t>(frame.payload[3]) << 24;
    packed.clear();
    packed.reserve(size + kChunkSize);
    while (packed.size() < size) {
        if (m_chunkPause.count() != 0) std::this_thread::sleep_for(m_chunkPause);
        if (Receive(frame) != ReceiveStatus::Frame || frame.id != FileChunk) return false;
        packed.insert(packed.end(), frame.payload.begin(), frame.payload.end());
    }
    // The padding of the last chunk must be zeros.
    for (std::size_t i = size; i < packed.size(); ++i) {
        if (packed[i] != 0) return false;
    }
    packed.resize(size);
    return true;
}

bool TestPeer::RequestFile(std::u16string_view path, std::vector<std::uint8_t>& packed) {
    PathField field{};
    if (!SetPath(field, path)) return false;
    return RequestFile(field, packed);
}

bool TestPeer::SendFileRequest(std::u16string_view path) { return SendFrame(FileRequest, PathPayload(path)); }

std::optional<std::vector<std::uint8_t>> Unpack(std::span<const std::uint8_t> packed, std::size_t size) {
    std::vector<std::uint8_t> out(size + 1);  // one spare byte shows data that unpacks too long
    unsigned int produced = static_cast<unsigned int>(out.size());
    const int status = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &produced,
                                                  const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                                  static_cast<unsigned int>(packed.size()), 0, 0);
    if (status != BZ_OK || produced != size) return std::nullopt;
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> PathPayload(std::u16string_view path) {
    std::vector<std::uint8_t> payload(kPathFieldSize, 0);
    for (std::size_t i = 0; i < path.size() && i < kPathUnits; ++i) {
        payload[2 * i] = static_cast<std::uint8_t>(path[i]);
        payload[2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
    }
    return payload;
}

}  // namespace zarn::test
