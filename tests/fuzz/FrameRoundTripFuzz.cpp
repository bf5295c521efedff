// What the encoder builds must decode back: the input is read as a series of
// messages (two bytes choose one of the valid ids, the payload bytes follow,
// zero-padded when the input runs out), each is encoded with one send counter
// into a stream, and the stream, cut into reads of input-chosen sizes, must
// give back the same messages in order, every checksum verified, with the
// receive counter ending where the send counter did. The scatter-gather form
// (BuildFrameParts) must agree with the contiguous one byte for byte, and a
// frame that is refused must leave the counter alone.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "net/FrameCodec.h"
#include "net/MessageLengths.h"
#include "tests/fuzz/FuzzCheck.h"

namespace zarn {
namespace {

constexpr std::size_t kMaxMessages = 48;

std::vector<std::uint32_t> ValidIds() {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id <= MaxMessageId; ++id) {
        if (ExpectedLength(id)) ids.push_back(id);
    }
    return ids;
}

class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> input) : m_input(input) {}
    bool Empty() const { return m_read >= m_input.size(); }
    std::uint8_t Byte() { return m_read < m_input.size() ? m_input[m_read++] : 0; }
    std::uint32_t U16() { return Byte() | static_cast<std::uint32_t>(Byte()) << 8; }
    void Fill(std::uint8_t* out, std::size_t count) {
        const std::size_t have = std::min(count, m_input.size() - std::min(m_read, m_input.size()));
        if (have != 0) std::memcpy(out, m_input.data() + m_read, have);
        std::fill(out + have, out + count, std::uint8_t{0});
        m_read += have;
    }

private:
    std::span<const std::uint8_t> m_input;
    std::size_t m_read = 0;
};

struct Sent {
    std::uint32_t id;
    std::vector<std::uint8_t> payload;
};

// Encodes one message both ways and appends it to the stream.
void EncodeOne(const Sent& message, ChecksumCounter& send, std::vector<std::uint8_t>& stream) {
    const std::uint8_t* payload = message.payload.empty() ? nullptr : message.payload.data();
    const std::size_t size = message.payload.size();

    ChecksumCounter partsCounter = send;
    FrameParts parts;
    FUZZ_CHECK(BuildFrameParts(message.id, payload, size, partsCounter, parts));

    // Refusals: a wrong length, and an output one byte short of the frame.
    ChecksumCounter probe = send;
    static std::array<std::uint8_t, kFrameHeaderSize + kMaxFrameBody> frame;
    const std::size_t frameSize = kFrameHeaderSize + size + parts.trailerSize;
    FUZZ_CHECK(EncodeFrame(message.id, payload, size + 1, probe, frame) == 0);
    FUZZ_CHECK(EncodeFrame(message.id, payload, size, probe, std::span(frame).first(frameSize - 1)) == 0);
    FUZZ_CHECK(probe.Count() == send.Count());

    const std::size_t length = EncodeFrame(message.id, payload, size, send, frame);
    FUZZ_CHECK(length == frameSize);
    FUZZ_CHECK(partsCounter.Count() == send.Count());
    FUZZ_CHECK(std::memcmp(frame.data(), parts.header.data(), kFrameHeaderSize) == 0);
    FUZZ_CHECK(size == 0 || std::memcmp(frame.data() + kFrameHeaderSize, payload, size) == 0);
    FUZZ_CHECK(std::memcmp(frame.data() + kFrameHeaderSize + size, parts.trailer.data(), parts.trailerSize) == 0);
    stream.insert(stream.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    static const std::vector<std::uint32_t> ids = ValidIds();
    InputReader input({data, size});

    std::vector<Sent> sent;
    std::vector<std::uint8_t> stream;
    ChecksumCounter send;
    const std::uint8_t readSeed = input.Byte();
    while (!input.Empty() && sent.size() < kMaxMessages) {
        Sent message{ids[input.U16() % ids.size()], {}};
        message.payload.resize(*ExpectedLength(message.id));
        input.Fill(message.payload.data(), message.payload.size());
        EncodeOne(message, send, stream);
        sent.push_back(std::move(message));
    }

    // Frames leave the front of the window without moving the rest; it moves
    // down only when a read needs the room.
    static std::array<std::uint8_t, 2 * kReceiveWindow> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t read = 0;
    std::size_t taken = 0;
    ChecksumCounter receive;
    std::uint32_t readState = readSeed | 1u;
    for (;;) {
        const DecodeResult result = DecodeFrame({buffer.data() + begin, end - begin}, receive);
        FUZZ_CHECK(result.status != DecodeStatus::Broken);
        if (result.status == DecodeStatus::Frame) {
            FUZZ_CHECK(taken < sent.size());
            const Sent& expected = sent[taken++];
            FUZZ_CHECK(result.frame.id == expected.id);
            FUZZ_CHECK(result.frame.payloadSize == expected.payload.size());
            FUZZ_CHECK(std::equal(expected.payload.begin(), expected.payload.end(), result.frame.body.begin()));
            begin += result.frame.frameSize;
            continue;
        }
        if (read == stream.size()) break;
        if (end > kReceiveWindow) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        readState = readState * 1103515245u + 12345u;
        const std::size_t want = 1 + (readState >> 16) % 4096;
        const std::size_t take = std::min({want, kReceiveWindow - (end - begin), stream.size() - read});
        FUZZ_CHECK(take != 0);
        std::memcpy(buffer.data() + end, stream.data() + read, take);
        end += take;
        read += take;
    }
    FUZZ_CHECK(taken == sent.size());
    FUZZ_CHECK(begin == end);
    FUZZ_CHECK(receive.Count() == send.Count());
    return 0;
}
