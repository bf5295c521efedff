// The fixed payload length of every message id: part of the wire protocol, since
// a frame whose id or length disagrees with this table is refused in both directions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zarn {

inline constexpr std::uint16_t NoMessage = 0xffff;
inline constexpr std::uint32_t MaxMessageId = 65007;

using MessageLengthTable = std::array<std::uint16_t, MaxMessageId + 1>;

// Indexed by id; NoMessage where the id is not a valid message. Built at compile
// time, so it is complete before any code runs and is never written.
extern const MessageLengthTable MessageLengths;

// The payload length of a valid id, or nothing for an id that is not valid
// (above MaxMessageId, or NoMessage in the table). One comparison, one read.
inline std::optional<std::uint16_t> ExpectedLength(std::uint32_t id) {
    if (id > MaxMessageId || MessageLengths[id] == NoMessage) return std::nullopt;
    return MessageLengths[id];
}

// Ids whose frames never carry a checksum, whatever their payload.
bool IsUncheckedId(std::uint32_t id);

}  // namespace zarn
