// One received message: its id and an owned copy of its frame's body bytes
// (the payload, followed by the 4 checksum bytes when the frame carried them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zarn {

class NetMessage {
public:
    NetMessage() = default;
    NetMessage(const NetMessage&) = delete;
    NetMessage& operator=(const NetMessage&) = delete;

    // Stores the id and a fresh copy of `count` bytes (no payload for 0). Fails,
    // leaving the message as it was, when `bytes` is null or memory runs out.
    bool Assign(std::int32_t id, const std::uint8_t* bytes, std::size_t count);
    // Takes over the other message's id and payload, leaving it without payload.
    // Fails when `other` is null.
    bool TakeFrom(NetMessage* other);

    std::int32_t Id() const { return m_id; }
    // The body bytes, or null when the frame had none.
    const std::uint8_t* Payload() const { return m_payload.get(); }
    std::size_t Size() const { return m_size; }
    std::span<const std::uint8_t> Bytes() const { return {m_payload.get(), m_size}; }

private:
    std::int32_t m_id = 0;
    std::unique_ptr<std::uint8_t[]> m_payload;
    std::size_t m_size = 0;
};

using NetMessagePtr = std::unique_ptr<NetMessage>;

}  // namespace zarn
