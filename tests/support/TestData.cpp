#include "tests/support/TestData.h"

#include <bzlib.h>

#include <fstream>
#include <random>
#include <sstream>

namespace zarn::test {

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return std::nullopt;
    return ReadWholeFile(path);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::vector<std::uint8_t> PackBzip2(std::span<const std::uint8_t> data) {
    // bzip2's own bound for incompressible input: 1% more plus 600 bytes.
    std::vector<std::uint8_t> packed(data.size() + data.size() / 100 + 600);
    auto packedSize = static_cast<unsigned int>(packed.size());
    const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedSize,
                                                const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                                static_cast<unsigned int>(data.size()), 9, 0, 0);
    if (status != BZ_OK) return {};
    packed.resize(packedSize);
    return packed;
}

}  // namespace zarn::test
