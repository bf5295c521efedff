// Reading back what a test's program wrote, and data that does not compress.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zarn::test {

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);
// The content of a regular file; nothing for a missing file, a folder or a
// link (links are not followed).
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path);
// `size` bytes from a fixed pseudo-random sequence.
std::string RandomBytes(std::size_t size, unsigned seed);

}  // namespace zarn::test
