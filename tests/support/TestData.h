// Reading back what a test's program wrote, data that does not compress, and
// data packed as the server packs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::test {

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);
// The content of a regular file; nothing for a missing file, a folder or a
// link (links are not followed).
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path);
// `size` bytes from a fixed pseudo-random sequence.
std::string RandomBytes(std::size_t size, unsigned seed);
// bzip2 compression of `data` (file data as the server sends it).
std::vector<std::uint8_t> PackBzip2(std::span<const std::uint8_t> data);

}  // namespace zarn::test
