// The inventory's memory between launches, as bytes: for each file its record
// path, byte sum and the stamp that proves it unchanged since it was summed.
// Pure: no disk access here, so that damaged, foreign or newer files can be
// tried in a table of cases and fuzzed. Layout (little-endian):
//   "ZARNINV\n"  version u32  scanStartNs i64  count u32
//   count x { units u16, path (units x u16), size u64, byteSum u32,
//             modifiedNs i64, changedNs i64, inode u64, device u64 }
//   crc32 u32 of everything before it
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/FileStamp.h"

namespace zarn {

struct InventoryEntry {
    std::u16string path;        // record path, "Game\data\a.dat"
    std::uint32_t byteSum = 0;  // of the first (stamp.size mod 2^32) bytes
    platform::FileStamp stamp;

    friend bool operator==(const InventoryEntry&, const InventoryEntry&) = default;
};

struct InventoryState {
    // Wall-clock time (ns since the epoch) when the scan that wrote the state
    // began, less a margin for coarse file-system clocks: a file touched since
    // then may have changed while it was read, and is not trusted.
    std::int64_t scanStartNs = 0;
    std::vector<InventoryEntry> entries;

    friend bool operator==(const InventoryState&, const InventoryState&) = default;
};

inline constexpr std::uint32_t kInventoryStateVersion = 1;

std::vector<std::uint8_t> EncodeInventoryState(const InventoryState& state);

// Nothing unless `bytes` is exactly one whole state of this version with a
// matching checksum: a damaged, truncated, foreign or newer file is never
// trusted in part.
std::optional<InventoryState> ParseInventoryState(std::span<const std::uint8_t> bytes);

}  // namespace zarn
