// The frame receiver fed an arbitrary byte stream, the way every receiver in
// the project uses it: reads land in the receiver's room behind the buffered
// bytes, whole frames are taken from its front, and the receive checksum
// counter carries from frame to frame.
//
// The first input byte chooses how the stream is cut into reads; the rest is
// the stream. It is received three times: in reads as large as the window
// allows, in the chosen small reads, and in small reads into a receiver with a
// larger buffer (as the benchmark clients use). All must see the same frames and
// end the same way: where reads happen to end, or how large the buffer is, can
// never change what is received. Every frame taken must also be exactly what
// the encoder builds for it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "files/ByteOrder.h"
#include "net/FrameCodec.h"
#include "net/FrameReceiver.h"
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

// A frame the receiver took, checked against the bytes it came from. `shadow`
// follows the receiver's counter through the encoder: it is where the counter
// stood before the frame, and moves on with it.
void CheckFrame(const DecodedFrame& frame, std::span<const std::uint8_t> buffered, ChecksumCounter& shadow,
                std::uint32_t countAfter) {
    FUZZ_CHECK(frame.frameSize == kFrameHeaderSize + frame.body.size());
    FUZZ_CHECK(frame.frameSize <= buffered.size());
    FUZZ_CHECK(frame.body.data() == buffered.data() + kFrameHeaderSize);
    FUZZ_CHECK(frame.id == GetU16LE(buffered.data()));
    FUZZ_CHECK(frame.body.size() == GetU16LE(buffered.data() + 2));
    const auto expected = ExpectedLength(frame.id);
    FUZZ_CHECK(expected && frame.payloadSize == *expected);

    const bool checked = frame.body.size() == frame.payloadSize + kChecksumSize;
    FUZZ_CHECK(checked || frame.body.size() == frame.payloadSize);
    if (checked) {
        FUZZ_CHECK(frame.payloadSize != 0 && !IsUncheckedId(frame.id));
        FUZZ_CHECK(countAfter == shadow.Count() + 1);
    } else {
        FUZZ_CHECK(countAfter == shadow.Count());
    }
    // A sender never leaves the checksum off a checked payload, but a receiver
    // accepts such a frame; every other frame is exactly what the encoder makes.
    if (checked || frame.payloadSize == 0 || IsUncheckedId(frame.id)) {
        static std::array<std::uint8_t, kFrameHeaderSize + kMaxFrameBody> encoded;
        const std::size_t length = EncodeFrame(frame.id, frame.body.data(), frame.payloadSize, shadow, encoded);
        FUZZ_CHECK(length == frame.frameSize);
        FUZZ_CHECK(std::memcmp(encoded.data(), buffered.data(), length) == 0);
    }
    FUZZ_CHECK(shadow.Count() == countAfter);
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

template <typename NextReadSize>
Outcome Decode(std::span<const std::uint8_t> stream, std::size_t capacity, NextReadSize nextReadSize) {
    FrameReceiver receiver(capacity);
    ChecksumCounter shadow;
    std::size_t read = 0;
    Outcome outcome;
    for (;;) {
        const std::span<const std::uint8_t> buffered = receiver.Buffered();
        const std::uint32_t before = receiver.Count();
        const DecodeResult result = receiver.Peek();
        // Looking does not count: only taking the frame does.
        FUZZ_CHECK(receiver.Count() == before);
        if (result.status == DecodeStatus::Frame) {
            FUZZ_CHECK(result.error == FrameError::None);
            outcome.frames.push_back({result.frame.id, {result.frame.body.begin(), result.frame.body.end()}});
            receiver.Consume();
            CheckFrame(result.frame, buffered, shadow, receiver.Count());
            FUZZ_CHECK(receiver.Buffered().size() == buffered.size() - result.frame.frameSize);
            continue;
        }
        if (result.status == DecodeStatus::Broken) {
            FUZZ_CHECK(result.error != FrameError::None);
            // A broken stream stays broken, and nothing is taken from it.
            receiver.Consume();
            const DecodeResult again = receiver.Peek();
            FUZZ_CHECK(again.status == DecodeStatus::Broken && receiver.Count() == before);
            outcome.end = DecodeStatus::Broken;
            outcome.error = result.error;
            break;
        }
        FUZZ_CHECK(result.error == FrameError::None);
        // Waiting for more is only right while there is room for it.
        FUZZ_CHECK(buffered.size() < kReceiveWindow);
        if (read == stream.size()) {
            outcome.leftOver = buffered.size();
            break;
        }
        const std::size_t room = receiver.Room().size();
        FUZZ_CHECK(room >= kReceiveWindow - buffered.size());
        const std::size_t take = std::min({nextReadSize(), kReceiveWindow - buffered.size(), stream.size() - read});
        FUZZ_CHECK(receiver.Append(stream.subspan(read, take)) == take);
        read += take;
    }
    outcome.counter = receiver.Count();
    return outcome;
}

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const Outcome whole = Decode(stream, kReceiveWindow, [] { return kReceiveWindow; });
    SmallReads reads(data[0]);
    const Outcome pieces = Decode(stream, kReceiveWindow, [&reads] { return reads.Next(); });
    FUZZ_CHECK(whole == pieces);
    SmallReads sameReads(data[0]);
    const Outcome larger = Decode(stream, 3 * kReceiveWindow, [&sameReads] { return sameReads.Next(); });
    FUZZ_CHECK(whole == larger);
    return 0;
}
