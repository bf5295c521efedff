// Reading back what a test's program wrote, data that does not compress, and
// data packed as the server packs it, and the record the server lists for a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileRecord.h"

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

// The byte sum a file with `content` gets in its record.
std::uint32_t ByteSumOf(std::string_view content);
std::uint32_t ByteSumOf(std::span<const std::uint8_t> content);
// The record of a file with `content` at the wire path `path` ("Game\\..."):
// what the server lists for it and what the launcher checks it against.
FileRecord RecordOf(std::u16string_view path, std::string_view content);

// Every file or folder below `folder` whose name marks an unfinished write.
std::vector<std::filesystem::path> TemporaryFilesBelow(const std::filesystem::path& folder);

}  // namespace zarn::test
