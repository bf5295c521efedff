// The wire format of the update protocol, with no I/O: building and checking
// frames. Every sender and receiver in the project, launcher and update server
// alike, goes through these functions, so the format exists once.
//
// A frame is: id (u16 LE), body length L (u16 LE), the payload of the id's fixed
// length, and for checked ids with a non-empty payload a 4-byte big-endian
// checksum (L = payload + 4). The checksum is the payload's byte sum plus a
// per-direction counter that advances with each checksummed frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zarn {

inline constexpr std::size_t kFrameHeaderSize = 4;
inline constexpr std::size_t kChecksumSize = 4;
// The largest body length a header may declare.
inline constexpr std::size_t kMaxFrameBody = 16384;
// What a receiver buffers: a frame that does not fit here whole can never be taken in.
inline constexpr std::size_t kReceiveWindow = 16384;

// One direction's checksum counter.
class ChecksumCounter {
public:
    // The checksum of a payload: the counter plus every byte, modulo 2^32.
    // Advances the counter by one.
    std::uint32_t Next(const std::uint8_t* payload, std::size_t size);
    void Reset() { m_count = 0; }
    std::uint32_t Count() const { return m_count; }

private:
    std::uint32_t m_count = 0;
};

// The pieces of an outgoing frame around its payload. The payload itself goes
// between header and trailer unchanged, so a sender can write header, payload
// and trailer with one scatter-gather call and never copy the payload.
struct FrameParts {
    std::array<std::uint8_t, kFrameHeaderSize> header{};
    std::array<std::uint8_t, kChecksumSize> trailer{};
    std::size_t trailerSize = 0;  // 0 or kChecksumSize
};

// Fills `parts` for a message. Refuses (false, counter untouched) an id that is
// not valid, a size that differs from the id's fixed length, and a non-empty
// payload given as null. Advances `send` only when the frame carries a checksum.
bool BuildFrameParts(std::uint32_t id, const std::uint8_t* payload, std::size_t size, ChecksumCounter& send,
                     FrameParts& parts);

// Writes the whole frame contiguously into `out`. Returns its length, or 0 when
// the message is refused or `out` is too small.
std::size_t EncodeFrame(std::uint32_t id, const std::uint8_t* payload, std::size_t size, ChecksumCounter& send,
                        std::span<std::uint8_t> out);

// The server answers each file request with the file's compressed size: this
// payload, a little-endian u32.
inline constexpr std::size_t kFileSizePayloadSize = 4;
std::array<std::uint8_t, kFileSizePayloadSize> EncodeFileSize(std::uint32_t packedSize);
std::uint32_t DecodeFileSize(std::span<const std::uint8_t, kFileSizePayloadSize> payload);

enum class FrameError : std::uint8_t {
    None,
    BodyTooLong,         // a header declares more than kMaxFrameBody bytes
    WindowFull,          // kReceiveWindow bytes buffered and still no whole frame
    UnknownId,           // id above the table or not a valid message
    WrongLength,         // L is neither the fixed length nor fixed length + checksum
    UnexpectedChecksum,  // a checksum on an id that never carries one, or on an empty payload
    ChecksumMismatch,
};

// A short English name for logs.
const char* FrameErrorName(FrameError error);

enum class DecodeStatus : std::uint8_t {
    NeedMore,  // not a whole frame yet; read more and ask again
    Frame,     // one valid frame at the start of the buffer
    Broken,    // the stream is unusable from here on
};

struct DecodedFrame {
    std::uint32_t id = 0;
    std::span<const std::uint8_t> body;  // the L body bytes: payload, then the checksum if any
    std::size_t payloadSize = 0;         // the id's fixed length
    std::size_t frameSize = 0;           // kFrameHeaderSize + L: what to drop from the buffer
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NeedMore;
    FrameError error = FrameError::None;
    DecodedFrame frame;
};

// Looks at the bytes buffered from a frame boundary on. A checked frame advances
// `receive` when its checksum is verified; nothing else changes it.
DecodeResult DecodeFrame(std::span<const std::uint8_t> buffered, ChecksumCounter& receive);

}  // namespace zarn
