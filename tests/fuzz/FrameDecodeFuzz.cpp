// The frame decoder fed an arbitrary byte stream, the way every receiver in
// the project uses it: reads land behind the buffered bytes of a window of
// kReceiveWindow bytes, whole frames are taken from its start, and the receive
// checksum counter carries from frame to frame.
//
// The first input byte chooses how the stream is cut into reads; the rest is
// the stream. It is decoded twice, once in reads as large as the window allows
// and once in the chosen small reads, and both must see the same frames and end
// the same way: where reads happen to end can never change what is received.
// Every frame taken must also be exactly what the encoder builds for it.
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

struct Received {
    std::uint32_t id = 0;
    std::vector<std::uint8_t> body;
    bool operator==(const Received&) const = default;
};

struct Outcome {
    std::vector<Received> frames;
    DecodeStatus end = DecodeStatus::NeedMore;
    FrameError error = FrameError::None;
    std::size_t leftOver = 0;  // bytes buffered when the stream ran out
    std::uint32_t counter = 0;
    bool operator==(const Outcome&) const = default;
};

std::uint32_t U16At(const std::uint8_t* bytes) { return bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8; }

// A frame the decoder accepted, checked against the bytes it came from and the
// counter it was checked with.
void CheckFrame(const DecodedFrame& frame, std::span<const std::uint8_t> buffered, ChecksumCounter before,
                ChecksumCounter after) {
    FUZZ_CHECK(frame.frameSize == kFrameHeaderSize + frame.body.size());
    FUZZ_CHECK(frame.frameSize <= buffered.size());
    FUZZ_CHECK(frame.body.data() == buffered.data() + kFrameHeaderSize);
    FUZZ_CHECK(frame.id == U16At(buffered.data()));
    FUZZ_CHECK(frame.body.size() == U16At(buffered.data() + 2));
    const auto expected = ExpectedLength(frame.id);
    FUZZ_CHECK(expected && frame.payloadSize == *expected);

    const bool checked = frame.body.size() == frame.payloadSize + kChecksumSize;
    FUZZ_CHECK(checked || frame.body.size() == frame.payloadSize);
    if (checked) {
        FUZZ_CHECK(frame.payloadSize != 0 && !IsUncheckedId(frame.id));
        FUZZ_CHECK(after.Count() == before.Count() + 1);
    } else {
        FUZZ_CHECK(after.Count() == before.Count());
    }
    // A sender never leaves the checksum off a checked payload, but a receiver
    // accepts such a frame; every other frame is exactly what the encoder makes.
    if (checked || frame.payloadSize == 0 || IsUncheckedId(frame.id)) {
        static std::array<std::uint8_t, kFrameHeaderSize + kMaxFrameBody> encoded;
        const std::size_t length = EncodeFrame(frame.id, frame.body.data(), frame.payloadSize, before, encoded);
        FUZZ_CHECK(length == frame.frameSize);
        FUZZ_CHECK(std::memcmp(encoded.data(), buffered.data(), length) == 0);
        FUZZ_CHECK(before.Count() == after.Count());
    }
}

// Read sizes from 1 to 64 bytes, from a small generator seeded by the input.
class SmallReads {
public:
    explicit SmallReads(std::uint8_t seed) : m_state(seed | 1u) {}
    std::size_t Next() {
        m_state = m_state * 1103515245u + 12345u;
        return 1 + (m_state >> 16) % 64;
    }

private:
    std::uint32_t m_state;
};

// Frames are taken from the front of the window without moving the rest, which
// moves down only when a read needs the room: the decoder sees the same bytes
// as in a receiver that moves them after every frame, without its quadratic cost.
template <typename NextReadSize>
Outcome Decode(std::span<const std::uint8_t> stream, NextReadSize nextReadSize) {
    static std::array<std::uint8_t, 2 * kReceiveWindow> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t read = 0;
    ChecksumCounter counter;
    Outcome outcome;
    for (;;) {
        const std::span<const std::uint8_t> buffered(buffer.data() + begin, end - begin);
        const ChecksumCounter before = counter;
        const DecodeResult result = DecodeFrame(buffered, counter);
        if (result.status == DecodeStatus::Frame) {
            FUZZ_CHECK(result.error == FrameError::None);
            CheckFrame(result.frame, buffered, before, counter);
            outcome.frames.push_back({result.frame.id, {result.frame.body.begin(), result.frame.body.end()}});
            begin += result.frame.frameSize;
            continue;
        }
        if (result.status == DecodeStatus::Broken) {
            FUZZ_CHECK(result.error != FrameError::None);
            outcome.end = DecodeStatus::Broken;
            outcome.error = result.error;
            break;
        }
        FUZZ_CHECK(result.error == FrameError::None);
        FUZZ_CHECK(counter.Count() == before.Count());
        // Waiting for more is only right while there is room for it.
        FUZZ_CHECK(buffered.size() < kReceiveWindow);
        if (read == stream.size()) {
            outcome.leftOver = buffered.size();
            break;
        }
        if (end > kReceiveWindow) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        const std::size_t take = std::min({nextReadSize(), kReceiveWindow - (end - begin), stream.size() - read});
        std::memcpy(buffer.data() + end, stream.data() + read, take);
        end += take;
        read += take;
    }
    outcome.counter = counter.Count();
    return outcome;
}

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const Outcome whole = Decode(stream, [] { return kReceiveWindow; });
    SmallReads reads(data[0]);
    const Outcome pieces = Decode(stream, [&reads] { return reads.Next(); });
    FUZZ_CHECK(whole == pieces);
    return 0;
}
