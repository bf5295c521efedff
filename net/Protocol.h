// Constants of the update protocol that the launcher and the update server share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn {

inline constexpr std::uint16_t kDefaultServerPort = 4527;

// The launcher opens every connection with this message; the server answers
// with the empty acceptance message.
inline constexpr std::uint32_t kHelloId = 3;
inline constexpr std::uint32_t kAcceptId = 0;
// Nine ASCII bytes by which the server recognises the launcher.
inline constexpr std::string_view kHelloText = "ZLAUNCHER";

// Update messages.
inline constexpr std::uint32_t FileListRequest = 65000;
inline constexpr std::uint32_t FileListEntry = 65001;
inline constexpr std::uint32_t FileListEnd = 65002;
inline constexpr std::uint32_t FileSize = 65004;
inline constexpr std::uint32_t FileChunk = 65005;
inline constexpr std::uint32_t FileRequest = 65007;

// Compressed file data travels in chunks of this size; the last one is zero-padded.
inline constexpr std::size_t kChunkSize = 12288;

}  // namespace zarn
