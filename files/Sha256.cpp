// What both backends share: hexadecimal, and the digest of a file on disk.
#include "files/Sha256.h"

#include <vector>

#include "platform/InputFile.h"

namespace zarn {

std::string Sha256Hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        // High four bits first: the byte 0xA7 gives 'a' (10), then '7'.
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    return hex;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex) {
    // The loop below reads hex[0] to hex[63] with no bounds check of its own, so the length must
    // be settled first.
    if (hex.size() != 64) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        // Upper-case letters end here too, so a digest has just one accepted spelling.
        return -1;
    };
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(hex[2 * i]);
        const int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

std::optional<Sha256Digest> Sha256Of(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    // Add reports nothing: a failure stays in the hash until Finish, which then gives no digest.
    hash.Add(bytes.data(), bytes.size());
    return hash.Finish();
}

std::optional<Sha256Digest> Sha256OfFile(const std::string& path) {
    platform::InputFile file;
    if (!file.Open(path)) return std::nullopt;
    return Sha256OfRest(file);
}

std::optional<Sha256Digest> Sha256OfRest(platform::InputFile& file) {
    Sha256 hash;
    std::vector<std::uint8_t> block(256 * 1024);
    for (;;) {
        const std::size_t got = file.Read(block.data(), block.size());
        hash.Add(block.data(), got);
        // A block that is not full ends the loop. Content of exactly 256 KiB takes a second pass,
        // whose 0 bytes Add ignores.
        if (got < block.size()) break;
    }
    return hash.Finish();
}

}  // namespace zarn
