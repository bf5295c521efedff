// The description of one game file, as the inventory makes it and as the server
// lists it: the payload of a file-list entry, and its path alone is the payload
// of a file request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zarn {

inline constexpr std::size_t kPathUnits = 100;    // UTF-16 units in the path field
inline constexpr std::size_t kMaxPathUnits = 99;  // the path proper; one unit stays zero
inline constexpr std::size_t kPathFieldSize = kPathUnits * 2;
inline constexpr std::size_t kFileRecordSize = 208;

using PathField = std::array<char16_t, kPathUnits>;

struct FileRecord {
    // Relative path, backslashes between components ("Game\data\a.dat"); the
    // units after the terminating zero are zero.
    PathField path{};
    std::uint32_t size = 0;     // uncompressed size, low 32 bits
    std::uint32_t byteSum = 0;  // sum of all bytes, modulo 2^32
};
static_assert(sizeof(FileRecord) == kFileRecordSize, "FileRecord must match its 208-byte wire form");

// The path up to its terminating zero (at most kPathUnits units).
std::u16string_view PathView(const PathField& path);

// Stores `path` zero-filled. False, leaving the field untouched, when it has more
// than kMaxPathUnits units or holds a zero unit.
bool SetPath(PathField& field, std::u16string_view path);

// Two paths name the same file when they are equal unit for unit up to the
// terminator, letter case included.
bool SamePath(const PathField& a, const PathField& b);

// Wire form, little-endian whatever the host.
void EncodePath(const PathField& path, std::span<std::uint8_t, kPathFieldSize> out);
PathField DecodePath(std::span<const std::uint8_t, kPathFieldSize> in);
void EncodeFileRecord(const FileRecord& record, std::span<std::uint8_t, kFileRecordSize> out);
FileRecord DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize> in);

}  // namespace zarn
