/*
 * Plays the client side of the update protocol, one blocking step at a time. A test connects, says
 * hello, and then asks for the list or for files; each request goes out as a frame through
 * m_stream, and the replies are read until the answer is complete. A step returns false at the
 * first unexpected frame or failed receive, leaving the connection as it is.
 */
#include "tests/support/TestPeer.h"

#include <bzlib.h>

#include <asio/connect.hpp>
#include <cstring>
#include <thread>

#include "net/Protocol.h"

namespace zarn::test {

// The stream is built on m_io and m_socket, so both must stay declared before it: they are then
// constructed first and destroyed last.
TestPeer::TestPeer() : m_socket(m_io), m_stream(m_io, m_socket) {}

bool TestPeer::Connect(std::uint16_t port) {
    asio::error_code ec;
    m_socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

bool TestPeer::ConnectWithReceiveBuffer(std::uint16_t port, int bytes) {
    asio::error_code ec;
    m_socket.open(asio::ip::tcp::v4(), ec);
    // The size is set before connecting because TCP settles its window scaling in the handshake.
    // Connect then uses the socket already open here.
    if (!ec) m_socket.set_option(asio::socket_base::receive_buffer_size(bytes), ec);
    return !ec && Connect(port);
}

void TestPeer::Close() {
    asio::error_code ignored;
    m_socket.close(ignored);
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
        // Entries are collected until the end frame, so a false result can leave a partly filled
        // list.
        ReceivedFrame frame;
        if (Receive(frame) != ReceiveStatus::Frame) return false;
        if (frame.id == FileListEnd) return true;
        if (frame.id != FileListEntry) return false;
        list.push_back(
            DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize>(frame.payload.data(), kFileRecordSize)));
    }
}

bool TestPeer::RequestFile(const PathField& path, std::vector<std::uint8_t>& packed) {
    std::array<std::uint8_t, kPathFieldSize> payload;
    EncodePath(path, payload);
    if (!SendFrame(FileRequest, payload)) return false;
    ReceivedFrame frame;
    if (Receive(frame) != ReceiveStatus::Frame || frame.id != FileSize) return false;
    const std::uint32_t size = DecodeFileSize(std::span(frame.payload).first<kFileSizePayloadSize>());
    packed.clear();
    // The extra chunk leaves room for the padding that arrives with the last one.
    packed.reserve(size + kChunkSize);
    // If chunks held 1000 bytes, a size of 2500 would take three and leave 500 bytes of padding to
    // check and cut off. A size of 0 reads no chunk at all.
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
    // A path that does not fit the field fails here, before anything is sent; SendFileRequest cuts
    // it short instead.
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
    // For a size of 10 the buffer holds 11 bytes: data of 11 bytes is caught by the length, and
    // longer data by the status libbz2 returns for a full buffer.
    if (status != BZ_OK || produced != size) return std::nullopt;
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> PathPayload(std::u16string_view path) {
    std::vector<std::uint8_t> payload(kPathFieldSize, 0);
    // Each UTF-16 unit goes out low byte first, so U+0434 becomes 34 04. Units beyond kPathUnits
    // are dropped and unused ones stay zero.
    for (std::size_t i = 0; i < path.size() && i < kPathUnits; ++i) {
        payload[2 * i] = static_cast<std::uint8_t>(path[i]);
        payload[2 * i + 1] = static_cast<std::uint8_t>(path[i] >> 8);
    }
    return payload;
}

}  // namespace zarn::test
