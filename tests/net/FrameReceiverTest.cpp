#include "net/FrameReceiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "files/FileRecord.h"
#include "net/Protocol.h"

namespace zarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
    std::uint32_t id = 0;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

void PrintTo(const Frame& frame, std::ostream* out) {
    *out << "id " << frame.id << ", " << frame.payload.size() << " bytes";
}

Bytes Encode(const std::vector<Frame>& frames, ChecksumCounter& counter) {
    Bytes stream;
    for (const Frame& frame : frames) {
        Bytes encoded(kFrameHeaderSize + kMaxFrameBody);
        encoded.resize(EncodeFrame(frame.id, frame.payload.empty() ? nullptr : frame.payload.data(),
                                   frame.payload.size(), counter, encoded));
        EXPECT_FALSE(encoded.empty()) << "id " << frame.id;
        stream.insert(stream.end(), encoded.begin(), encoded.end());
    }
    return stream;
}

Bytes Encode(const std::vector<Frame>& frames) {
    ChecksumCounter counter;
    return Encode(frames, counter);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Filled(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    return bytes;
}

// A file request: checked, so it moves the counter.
Frame Request(std::uint8_t first) { return {FileRequest, Filled(kPathFieldSize, first)}; }

// Both directions' frames in one stream: unchecked, empty, checked, and chunks
// large enough that two of them fill most of the window.
const std::vector<Frame> kFrames = {
    {kHelloId, Bytes(kHelloText.begin(), kHelloText.end())},
    {kAcceptId, {}},
    Request(1),
    {FileListEntry, Filled(kFileRecordSize, 1)},
    {FileListEnd, {}},
    {FileSize, {0x10, 0x27, 0, 0}},
    {FileChunk, Filled(kChunkSize, 2)},
    Request(2),
    {FileChunk, Filled(kChunkSize, 3)},
    Request(3),
};
const std::uint32_t kCheckedFrames = 3;  // the requests

// Takes every whole frame buffered; false once the stream is broken.
bool TakeAll(FrameReceiver& receiver, std::vector<Frame>& taken) {
    for (;;) {
        const DecodeResult result = receiver.Peek();
        if (result.status == DecodeStatus::Broken) return false;
        if (result.status == DecodeStatus::NeedMore) return true;
        const auto payload = result.frame.body.first(result.frame.payloadSize);
        taken.push_back({result.frame.id, Bytes(payload.begin(), payload.end())});
        receiver.Consume();
    }
}

// Feeds `stream` in pieces whose sizes come from `cuts` (the rest as one
// piece), each in reads as large as the room allows, taking frames after each read.
std::vector<Frame> Receive(FrameReceiver& receiver, const Bytes& stream, const std::vector<std::size_t>& cuts) {
    std::vector<Frame> taken;
    std::size_t at = 0;
    auto feed = [&](std::size_t size) {
        for (const std::size_t end = at + std::min(size, stream.size() - at); at < end;) {
            const std::size_t got = receiver.Append({stream.data() + at, end - at});
            EXPECT_NE(got, 0u);
            if (got == 0) return;
            at += got;
            EXPECT_TRUE(TakeAll(receiver, taken));
        }
    };
    for (const std::size_t cut : cuts) feed(cut);
    feed(stream.size());
    return taken;
}

class FrameReceiverTest : public ::testing::TestWithParam<std::size_t> {};

// The buffer of one window (launcher, server, test peer) and a larger one (benchmark clients).
INSTANTIATE_TEST_SUITE_P(Capacities, FrameReceiverTest, ::testing::Values(kReceiveWindow, 3 * kReceiveWindow),
                         [](const auto& info) { return info.param == kReceiveWindow ? "OneWindow" : "ThreeWindows"; });

TEST_P(FrameReceiverTest, TakesTheSameFramesWhereverTheStreamIsSplit) {
    const Bytes stream = Encode(kFrames);
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        FrameReceiver receiver(GetParam());
        EXPECT_EQ(Receive(receiver, stream, {split}), kFrames);
        EXPECT_EQ(receiver.Count(), kCheckedFrames);
        EXPECT_TRUE(receiver.Buffered().empty());
    }
}

TEST_P(FrameReceiverTest, TakesFramesFromReadsOfEverySmallSize) {
    const Bytes stream = Encode(kFrames);
    for (const std::size_t size : {1u, 2u, 3u, 5u, 7u, 13u, 4099u}) {
        SCOPED_TRACE("reads of " + std::to_string(size));
        FrameReceiver receiver(GetParam());
        EXPECT_EQ(Receive(receiver, stream, std::vector<std::size_t>(stream.size() / size + 1, size)), kFrames);
        EXPECT_EQ(receiver.Count(), kCheckedFrames);
    }
}

TEST_P(FrameReceiverTest, ManySmallFramesInOneReadKeepTheUnfinishedOne) {
    std::vector<Frame> frames;
    for (int i = 0; i < 60; ++i) frames.push_back(Request(static_cast<std::uint8_t>(i)));
    const Bytes stream = Encode(frames);
    FrameReceiver receiver(GetParam());
    // All but the last three bytes in one read: 59 frames come out, the last waits.
    ASSERT_EQ(receiver.Append({stream.data(), stream.size() - 3}), stream.size() - 3);
    std::vector<Frame> taken;
    ASSERT_TRUE(TakeAll(receiver, taken));
    EXPECT_EQ(taken.size(), 59u);
    EXPECT_EQ(receiver.Count(), 59u);
    EXPECT_EQ(receiver.Buffered().size(), stream.size() / 60 - 3);
    ASSERT_EQ(receiver.Append({stream.data() + stream.size() - 3, 3}), 3u);
    ASSERT_TRUE(TakeAll(receiver, taken));
    EXPECT_EQ(taken, frames);
}

TEST_P(FrameReceiverTest, FrameLeftUntakenVerifiesAgainAndCountsOnce) {
    // As the launcher's connection does when it has no memory for the message.
    const Bytes stream = Encode({Request(1), Request(2)});
    FrameReceiver receiver(GetParam());
    receiver.Append(stream);
    for (int look = 0; look < 3; ++look) {
        const DecodeResult result = receiver.Peek();
        ASSERT_EQ(result.status, DecodeStatus::Frame);
        EXPECT_EQ(result.frame.body[0], 1);
        EXPECT_EQ(receiver.Count(), 0u);
    }
    receiver.Consume();
    receiver.Consume();  // a second Consume without a Peek takes nothing
    EXPECT_EQ(receiver.Count(), 1u);
    const DecodeResult second = receiver.Peek();
    ASSERT_EQ(second.status, DecodeStatus::Frame);
    EXPECT_EQ(second.frame.body[0], 2);
}

TEST_P(FrameReceiverTest, TakenBodyStaysValidUntilTheNextRead) {
    const Bytes stream = Encode({{FileChunk, Filled(kChunkSize, 9)}, {FileSize, {5, 0, 0, 0}}});
    FrameReceiver receiver(GetParam());
    receiver.Append(stream);
    const DecodeResult chunk = receiver.Peek();
    ASSERT_EQ(chunk.status, DecodeStatus::Frame);
    receiver.Consume();
    ASSERT_EQ(receiver.Peek().status, DecodeStatus::Frame);
    receiver.Consume();
    EXPECT_EQ(Bytes(chunk.frame.body.begin(), chunk.frame.body.begin() + kChunkSize), Filled(kChunkSize, 9));
    EXPECT_FALSE(receiver.Room().empty());
}

struct BrokenCase {
    const char* name;
    Bytes stream;
    std::size_t goodFrames;
    FrameError error;
};

std::vector<BrokenCase> BrokenCases() {
    Bytes wrongSum = Encode({Request(1)});
    wrongSum.back() ^= 1;
    // The second frame's checksum computed from a fresh counter: right bytes, wrong place in the stream.
    const Bytes replayed = Concat(Encode({Request(1)}), Encode({Request(1)}));
    const Bytes hello = Encode({{kHelloId, Bytes(kHelloText.begin(), kHelloText.end())}});
    Bytes helloWithSum = hello;
    helloWithSum[2] += 4;
    helloWithSum.insert(helloWithSum.end(), {0, 0, 0, 0});
    // A header that declares the largest body allowed: never fits a window.
    Bytes tooLargeForWindow = {0xec, 0xfd, 0x00, 0x40};
    tooLargeForWindow.resize(kReceiveWindow, 0);
    return {
        {"checksum mismatch", wrongSum, 0, FrameError::ChecksumMismatch},
        {"counter carried: a frame checked as if first", replayed, 1, FrameError::ChecksumMismatch},
        {"unknown id after a good frame", Concat(hello, {0xfe, 0xff, 0x00, 0x00}), 1, FrameError::UnknownId},
        {"length neither fixed nor with checksum", {0xec, 0xfd, 0x05, 0x00, 1, 2, 3, 4, 5}, 0, FrameError::WrongLength},
        {"checksum on an unchecked id", helloWithSum, 0, FrameError::UnexpectedChecksum},
        {"declared body too long", {0xed, 0xfd, 0x01, 0x40}, 0, FrameError::BodyTooLong},
        {"frame larger than the window", tooLargeForWindow, 0, FrameError::WindowFull},
    };
}

TEST_P(FrameReceiverTest, BrokenStreamStaysBrokenAndCountsNothingMore) {
    for (const BrokenCase& c : BrokenCases()) {
        SCOPED_TRACE(c.name);
        FrameReceiver receiver(GetParam());
        // A byte at a time: the break is found as soon as the bytes show it, never earlier.
        std::vector<Frame> taken;
        DecodeResult result;
        for (std::size_t at = 0; at < c.stream.size(); ++at) {
            ASSERT_EQ(receiver.Append({c.stream.data() + at, 1}), 1u);
            if (!TakeAll(receiver, taken)) break;
        }
        result = receiver.Peek();
        ASSERT_EQ(result.status, DecodeStatus::Broken);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(taken.size(), c.goodFrames);
        const std::uint32_t count = receiver.Count();
        receiver.Consume();
        EXPECT_EQ(receiver.Peek().status, DecodeStatus::Broken);
        EXPECT_EQ(receiver.Count(), count);
    }
}

TEST_P(FrameReceiverTest, ResetStartsANewConnectionAndSkipDropsBytesButNotTheCounter) {
    FrameReceiver receiver(GetParam());
    const Bytes first = Encode({Request(1), Request(2)});
    receiver.Append({first.data(), first.size() - 1});
    std::vector<Frame> taken;
    ASSERT_TRUE(TakeAll(receiver, taken));
    ASSERT_EQ(receiver.Count(), 1u);

    // Skip: the half frame goes, the counter stays, so the stream goes on from frame two.
    receiver.Skip(receiver.Buffered().size());
    EXPECT_TRUE(receiver.Buffered().empty());
    ChecksumCounter sender;
    Encode({Request(1)}, sender);
    receiver.Append(Encode({Request(3)}, sender));
    ASSERT_TRUE(TakeAll(receiver, taken));
    EXPECT_EQ(receiver.Count(), 2u);

    // Reset: a new connection whose sender starts counting again.
    receiver.Append({first.data(), 3});
    receiver.Reset();
    EXPECT_EQ(receiver.Count(), 0u);
    EXPECT_EQ(receiver.Room().size(), GetParam());
    receiver.Append(first);
    taken.clear();
    ASSERT_TRUE(TakeAll(receiver, taken));
    EXPECT_EQ(taken.size(), 2u);
}

TEST(FileSizePayload, IsTheLittleEndianSize) {
    for (const std::uint32_t size : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        const auto payload = EncodeFileSize(size);
        EXPECT_EQ(payload[0] | payload[1] << 8 | payload[2] << 16 | static_cast<std::uint32_t>(payload[3]) << 24, size);
        EXPECT_EQ(DecodeFileSize(payload), size);
    }
}

}  // namespace
}  // namespace zarn
