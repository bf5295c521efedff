/*
 * Helpers that build a test's input and read back its results. RandomBytes makes repeatable
 * content and PackBzip2 compresses it, while RecordOf combines a path, the content's length and
 * its ByteSumOf value into the record to compare with. The readers and TemporaryFilesBelow look at
 * what is on disk afterwards.
 */
#include "tests/support/TestData.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "files/ByteSum.h"
#include "files/SafeFileWriter.h"

namespace zarn::test {

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
    // The status is that of the link itself, so a link to a regular file gives nothing; a missing
    // path gives a "not found" type rather than an exception.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return std::nullopt;
    return ReadWholeFile(path);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on each run;
    // the cast keeps the low 8 bits of each number.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::vector<std::uint8_t> PackBzip2(std::span<const std::uint8_t> data) {
    // bzip2's own bound for incompressible input: 1% more plus 600 bytes.
    std::vector<std::uint8_t> packed(data.size() + data.size() / 100 + 600);
    // Goes in as the buffer's capacity and comes back as the length written: 1000 input bytes
    // allow 1000 + 10 + 600 = 1610.
    auto packedSize = static_cast<unsigned int>(packed.size());
    const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedSize,
                                                const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                                static_cast<unsigned int>(data.size()), 9, 0, 0);
    // An empty result means failure, since even empty input packs to a non-empty bzip2 stream.
    if (status != BZ_OK) return {};
    packed.resize(packedSize);
    return packed;
}

std::uint32_t ByteSumOf(std::string_view content) {
    return AddBytes(0, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

std::uint32_t ByteSumOf(std::span<const std::uint8_t> content) { return AddBytes(0, content.data(), content.size()); }

FileRecord RecordOf(std::u16string_view path, std::string_view content) {
    FileRecord record;
    // A path that does not fit marks the test as failed, but the record is still filled in and
    // returned.
    EXPECT_TRUE(SetPath(record.path, path)) << "a wire path that does not fit the record";
    record.size = static_cast<std::uint32_t>(content.size());
    record.byteSum = ByteSumOf(content);
    return record;
}

std::vector<std::filesystem::path> TemporaryFilesBelow(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(SafeFileWriter::kTemporarySuffix)) found.push_back(entry.path());
    }
    return found;
}

}  // namespace zarn::test
