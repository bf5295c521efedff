/*
 * Encodes messages into frames and decodes whole, partial and malformed ones, judging them by
 * status, error and counter. A frame here is a two-byte id and a two-byte body length, both
 * little-endian, then the payload and, for ids that carry one, a four-byte big-endian checksum.
 * The checksum adds the payload bytes to the number of frames summed before, so sender and
 * receiver hold separate counters that must move in step. Checksummed frames therefore have to be
 * decoded in the order they were encoded.
 */
#include "net/FrameCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/Protocol.h"

namespace zarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns an empty vector when EncodeFrame refuses the message, because its result of 0 becomes
// the new size. The buffer starts at the largest frame size so that lack of room is never the
// reason.
Bytes Encode(std::uint32_t id, const Bytes& payload, ChecksumCounter& counter) {
    Bytes frame(kFrameHeaderSize + kMaxFrameBody);
    const std::size_t size =
        EncodeFrame(id, payload.empty() ? nullptr : payload.data(), payload.size(), counter, frame);
    frame.resize(size);
    return frame;
}

// Builds a header without consulting the length table, so a test can declare lengths that
// EncodeFrame would refuse. The body is the caller's to append.
Bytes Header(std::uint32_t id, std::size_t bodyLength) {
    return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(bodyLength),
            static_cast<std::uint8_t>(bodyLength >> 8)};
}

TEST(ChecksumCounter, SumsCounterAndBytesAndAdvances) {
    ChecksumCounter counter;
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // 97 + 98 + 99 = 294 with the counter at 0; the same bytes give 295 once it stands at 1.
    EXPECT_EQ(counter.Next(abc, 3), 294u);
    EXPECT_EQ(counter.Next(abc, 3), 295u);
    EXPECT_EQ(counter.Count(), 2u);
}

TEST(EncodeFrame, HelloGoesOutWithoutChecksum) {
    ChecksumCounter counter;
    const Bytes hello(kHelloText.begin(), kHelloText.end());
    const Bytes frame = Encode(kHelloId, hello, counter);
    ASSERT_EQ(frame.size(), 13u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{3, 0, 9, 0}));
    EXPECT_EQ(counter.Count(), 0u);
}

TEST(EncodeFrame, EmptyMessageIsItsHeaderAlone) {
    ChecksumCounter counter;
    // 65000 is 0xfde8, sent low byte first.
    EXPECT_EQ(Encode(FileListRequest, {}, counter), (Bytes{0xe8, 0xfd, 0, 0}));
    EXPECT_EQ(Encode(kAcceptId, {}, counter), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(counter.Count(), 0u);
}

TEST(EncodeFrame, FileRequestCarriesBigEndianChecksumWithAdvancingCounter) {
    ChecksumCounter counter;
    Bytes path(200, 0);
    path[0] = 'a';
    path[2] = 'b';
    path[4] = 'c';  // byte sum 294
    // Both rounds send the same path, so the counter alone makes the difference: 294 ends in bytes
    // 1, 38 and 295 in 1, 39. The declared length 204 is 200 payload bytes plus the checksum.
    for (std::uint32_t expected : {294u, 295u}) {
        const Bytes frame = Encode(FileRequest, path, counter);
        ASSERT_EQ(frame.size(), 208u);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0xef, 0xfd, 204, 0}));
        EXPECT_EQ(Bytes(frame.end() - 4, frame.end()),
                  (Bytes{0, 0, static_cast<std::uint8_t>(expected >> 8), static_cast<std::uint8_t>(expected)}));
    }
}

TEST(EncodeFrame, RefusesWhatTheTableDoesNotAllowAndLeavesCounter) {
    ChecksumCounter counter;
    const Bytes one(1, 7);
    struct Case {
        std::uint32_t id;
        std::size_t size;
    };
    // The first three ids are refused even with no payload; the last three are known ids with a
    // length other than their fixed one.
    for (const Case c : {Case{65008, 0}, Case{503, 0}, Case{65535, 0}, Case{65000, 1}, Case{3, 8}, Case{65007, 199}}) {
        Bytes payload(c.size, 1);
        EXPECT_TRUE(Encode(c.id, payload, counter).empty()) << "id " << c.id;
    }
    Bytes frame(300);
    EXPECT_EQ(EncodeFrame(FileRequest, nullptr, 200, counter, frame), 0u) << "null payload";
    // The whole frame needs 4 + 200 + 4 = 208 bytes, so 207 is one short. A refusal must not move
    // the counter, or the next frame sent would fail at the receiver.
    EXPECT_EQ(EncodeFrame(FileRequest, Bytes(200).data(), 200, counter, std::span(frame).first(207)), 0u)
        << "no room for the checksum";
    EXPECT_EQ(counter.Count(), 0u);
}

TEST(BuildFrameParts, LeavesThePayloadOutOfTheParts) {
    ChecksumCounter counter;
    const Bytes chunk(kChunkSize, 0xab);
    FrameParts parts;
    ASSERT_TRUE(BuildFrameParts(FileChunk, chunk.data(), chunk.size(), counter, parts));
    // 0xfded is id 65005 and 0x3000 is the chunk's 12288 bytes, with no checksum added to the
    // length.
    EXPECT_EQ(parts.header, (std::array<std::uint8_t, 4>{0xed, 0xfd, 0x00, 0x30}));
    EXPECT_EQ(parts.trailerSize, 0u);
}

class DecodeFrameTest : public ::testing::Test {
protected:
    DecodeResult Decode(const Bytes& buffered) { return DecodeFrame(buffered, m_receive); }
    ChecksumCounter m_receive;
};

TEST_F(DecodeFrameTest, RoundTripsWithMatchingCounters) {
    ChecksumCounter send;
    Bytes stream;
    const Bytes path(200, 'x');
    for (int i = 0; i < 3; ++i) {
        const Bytes frame = Encode(FileRequest, path, send);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::span<const std::uint8_t> rest(stream);
    for (int i = 0; i < 3; ++i) {
        // A successful decode of a checksummed frame moves the counter itself, so the span must
        // step past the frame before the next call. The body's 204 bytes include the checksum,
        // while payloadSize leaves it out.
        const DecodeResult result = DecodeFrame(rest, m_receive);
        ASSERT_EQ(result.status, DecodeStatus::Frame) << FrameErrorName(result.error);
        EXPECT_EQ(result.frame.id, FileRequest);
        EXPECT_EQ(result.frame.payloadSize, 200u);
        EXPECT_EQ(result.frame.body.size(), 204u);
        rest = rest.subspan(result.frame.frameSize);
    }
    EXPECT_EQ(m_receive.Count(), 3u);
}

TEST_F(DecodeFrameTest, PartialFramesNeedMore) {
    ChecksumCounter send;
    const Bytes frame = Encode(FileRequest, Bytes(200, 1), send);
    // Covers a header cut short, a header alone, and a frame one byte short of its 208.
    for (std::size_t have : {0u, 1u, 3u, 4u, 100u, 207u}) {
        EXPECT_EQ(Decode(Bytes(frame.begin(), frame.begin() + have)).status, DecodeStatus::NeedMore)
            << have << " bytes";
    }
    EXPECT_EQ(m_receive.Count(), 0u);
}

TEST_F(DecodeFrameTest, CheckedIdWithoutChecksumIsAcceptedAndLeavesCounter) {
    // A length of exactly 200 means no checksum follows, so nothing is verified and the next
    // summed frame is still expected to use the same count.
    Bytes frame = Header(FileRequest, 200);
    frame.resize(204, 9);
    const DecodeResult result = Decode(frame);
    EXPECT_EQ(result.status, DecodeStatus::Frame);
    EXPECT_EQ(result.frame.body.size(), 200u);
    EXPECT_EQ(m_receive.Count(), 0u);
}

TEST_F(DecodeFrameTest, RejectsBrokenFrames) {
    struct Case {
        const char* what;
        Bytes frame;
        FrameError error;
    };
    auto withBody = [](Bytes header, std::size_t body, std::uint8_t fill = 0) {
        header.resize(header.size() + body, fill);
        return header;
    };
    // The trailer's four 1 bytes read as the big-endian number 0x01010101, far from the payload's
    // 200.
    Bytes badChecksum = withBody(Header(FileRequest, 204), 204, 1);  // sum 204, counter 0: 200 != 204
    // Lengths are judged against the id's fixed size n: n + 4 on an id that takes no checksum is
    // UnexpectedChecksum, as with 9 + 4 = 13 for the hello, while 10 is WrongLength. A body of
    // 16384 passes the header check but makes a frame of 16388, which can't fit the window; that
    // shows as WindowFull once 16384 bytes are buffered, instead of NeedMore forever.
    const Case cases[] = {
        {"body above 16384, at the header", Header(1, 16385), FrameError::BodyTooLong},
        {"16384 buffered, frame of 16388", withBody(Header(13, 16384), 16380), FrameError::WindowFull},
        {"16384 buffered, frame of 16385", withBody(Header(13, 16381), 16380), FrameError::WindowFull},
        {"id 65535", Header(65535, 0), FrameError::UnknownId},
        {"id 512", Header(512, 0), FrameError::UnknownId},
        {"id 65008", Header(65008, 0), FrameError::UnknownId},
        {"checksum on an empty message", withBody(Header(65000, 4), 4), FrameError::UnexpectedChecksum},
        {"checksum on the hello", withBody(Header(3, 13), 13), FrameError::UnexpectedChecksum},
        {"checksum on a chunk", withBody(Header(65005, 12292), 12292), FrameError::UnexpectedChecksum},
        {"hello of 10 bytes", withBody(Header(3, 10), 10), FrameError::WrongLength},
        {"one byte on an empty message", withBody(Header(65000, 1), 1), FrameError::WrongLength},
        {"checksum mismatch", badChecksum, FrameError::ChecksumMismatch},
    };
    for (const Case& c : cases) {
        ChecksumCounter receive;
        const DecodeResult result = DecodeFrame(c.frame, receive);
        EXPECT_EQ(result.status, DecodeStatus::Broken) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what << ": " << FrameErrorName(result.error);
    }
}

TEST_F(DecodeFrameTest, ChecksumsMustFollowTheCounter) {
    ChecksumCounter send;
    // The payload sums to 400, so this frame carries 400 and the next 401.
    const Bytes first = Encode(FileRequest, Bytes(200, 2), send);
    const Bytes second = Encode(FileRequest, Bytes(200, 2), send);
    // The second frame arriving first was summed with counter 1, the receiver expects 0.
    EXPECT_EQ(Decode(second).error, FrameError::ChecksumMismatch);
}

TEST_F(DecodeFrameTest, LargestMessageFitsTheWindowWithItsChecksum) {
    ChecksumCounter send;
    // The frame takes 15628 of the window's 16384 bytes. Its payload sums to 15620 * 255 =
    // 3983100, which also needs more than the checksum's low two bytes.
    const Bytes frame = Encode(35, Bytes(15620, 0xff), send);
    ASSERT_EQ(frame.size(), 4u + 15620u + 4u);
    EXPECT_EQ(Decode(frame).status, DecodeStatus::Frame);
}

}  // namespace
}  // namespace zarn
