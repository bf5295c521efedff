// A chunk of an HTTP release made plain and checked: its stored bytes decoded
// (zstd), or its plain bytes as taken from a local file, then its SHA-256
// against the signed index. A chunk that is not exactly what the index names
// never reaches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "release/ReleaseIndex.h"

namespace zarn {

std::optional<std::vector<std::uint8_t>> CheckedChunk(const IndexedChunk& chunk, std::vector<std::uint8_t> bytes,
                                                      bool plain);

}  // namespace zarn
