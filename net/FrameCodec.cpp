/*
 * Builds and parses frames: a header with id and body length, a payload, and for some frames a
 * checksum. ExpectedLength ties each known id to one payload size, and both directions check
 * against it. Checksums depend on a running count, so each direction needs its own
 * ChecksumCounter, and frames must be decoded in the order they were encoded.
 */
#include "net/FrameCodec.h"

#include <cstring>

#include "files/ByteSum.h"
#include "files/ByteOrder.h"
#include "net/MessageLengths.h"

namespace zarn {
namespace {

DecodeResult Broken(FrameError error) { return {DecodeStatus::Broken, error, {}}; }

}  // namespace

// The count before this call goes into the sum, then rises by one; an extra or skipped call puts
// every later checksum out of step with the peer.
std::uint32_t ChecksumCounter::Next(const std::uint8_t* payload, std::size_t size) {
    return AddBytes(m_count++, payload, size);
}

bool BuildFrameParts(std::uint32_t id, const std::uint8_t* payload, std::size_t size, ChecksumCounter& send,
                     FrameParts& parts) {
    const auto expected = ExpectedLength(id);
    if (!expected || size != *expected || (size != 0 && payload == nullptr)) return false;

    parts.trailerSize = 0;
    // Empty payloads and unchecked ids get no trailer and leave the counter where it was.
    if (size != 0 && !IsUncheckedId(id)) {
        PutU32BE(parts.trailer.data(), send.Next(payload, size));
        parts.trailerSize = kChecksumSize;
    }
    PutU16LE(&parts.header[0], id);
    // The length includes the trailer, which is how DecodeFrame tells whether a checksum follows
    // the payload.
    PutU16LE(&parts.header[2], size + parts.trailerSize);
    return true;
}

std::size_t EncodeFrame(std::uint32_t id, const std::uint8_t* payload, std::size_t size, ChecksumCounter& send,
                        std::span<std::uint8_t> out) {
    // Check the room first so that a refused frame never advances the counter.
    const auto expected = ExpectedLength(id);
    // Room for a checksum is required even when the frame will carry none. An unknown id falls
    // through to BuildFrameParts, which refuses it.
    if (expected && out.size() < kFrameHeaderSize + *expected + kChecksumSize) return 0;
    FrameParts parts;
    if (!BuildFrameParts(id, payload, size, send, parts)) return 0;
    std::uint8_t* cursor = out.data();
    std::memcpy(cursor, parts.header.data(), kFrameHeaderSize);
    cursor += kFrameHeaderSize;
    if (size != 0) std::memcpy(cursor, payload, size);
    cursor += size;
    if (parts.trailerSize != 0) std::memcpy(cursor, parts.trailer.data(), parts.trailerSize);
    return kFrameHeaderSize + size + parts.trailerSize;
}

std::array<std::uint8_t, kFileSizePayloadSize> EncodeFileSize(std::uint32_t packedSize) {
    std::array<std::uint8_t, kFileSizePayloadSize> payload{};
    PutU32LE(payload.data(), packedSize);
    return payload;
}

std::uint32_t DecodeFileSize(std::span<const std::uint8_t, kFileSizePayloadSize> payload) {
    return GetU32LE(payload.data());
}

const char* FrameErrorName(FrameError error) {
    switch (error) {
        case FrameError::None: return "no error";
        case FrameError::BodyTooLong: return "declared body length too long";
        case FrameError::WindowFull: return "frame larger than the receive window";
        case FrameError::UnknownId: return "unknown message id";
        case FrameError::WrongLength: return "wrong length for the message id";
        case FrameError::UnexpectedChecksum: return "checksum where none belongs";
        case FrameError::ChecksumMismatch: return "checksum mismatch";
    }
    return "unknown frame error";
}

DecodeResult DecodeFrame(std::span<const std::uint8_t> buffered, ChecksumCounter& receive) {
    // Once the window is full, an incomplete frame can never be completed, so it is reported as
    // Broken instead of waiting for more bytes.
    const bool windowFull = buffered.size() >= kReceiveWindow;
    if (buffered.size() < kFrameHeaderSize) {
        return windowFull ? Broken(FrameError::WindowFull) : DecodeResult{};
    }
    const std::size_t bodyLength = GetU16LE(&buffered[2]);
    // Tested before the wait for the body, so an oversized length fails as soon as the header is
    // in.
    if (bodyLength > kMaxFrameBody) return Broken(FrameError::BodyTooLong);
    const std::size_t frameSize = kFrameHeaderSize + bodyLength;
    if (buffered.size() < frameSize) {
        return windowFull ? Broken(FrameError::WindowFull) : DecodeResult{};
    }

    const std::uint32_t id = GetU16LE(&buffered[0]);
    const auto expected = ExpectedLength(id);
    if (!expected) return Broken(FrameError::UnknownId);
    const std::size_t payloadSize = *expected;
    const std::span<const std::uint8_t> body = buffered.subspan(kFrameHeaderSize, bodyLength);

    if (bodyLength != payloadSize) {
        if (bodyLength != payloadSize + kChecksumSize) return Broken(FrameError::WrongLength);
        if (IsUncheckedId(id)) return Broken(FrameError::UnexpectedChecksum);
        if (payloadSize == 0) return Broken(FrameError::UnexpectedChecksum);
        const std::uint32_t sent = GetU32BE(&body[payloadSize]);
        // Reached only with the whole frame buffered, so repeated calls on a partial frame do not
        // advance the counter.
        if (receive.Next(body.data(), payloadSize) != sent) return Broken(FrameError::ChecksumMismatch);
    }
    // The body still includes any checksum; payloadSize marks where the payload ends, and
    // frameSize covers header and body together.
    return {DecodeStatus::Frame, FrameError::None, {id, body, payloadSize, frameSize}};
}

}  // namespace zarn
