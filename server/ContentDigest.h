// What the server knows about a file's content after reading it once: its size,
// its byte sum (for the file list) and its SHA-256 (the key of the compression
// cache). All three come from the same bytes, so they always agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zarn::server {

using Sha256 = std::array<std::uint8_t, 32>;

struct ContentFacts {
    std::uint64_t size = 0;
    std::uint32_t byteSum = 0;
    Sha256 sha256{};
};

// Lower-case hexadecimal, 64 characters.
std::string ToHex(const Sha256& digest);

// Accumulates ContentFacts over the pieces of a file, in order.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    // False only when the hash library fails (then nothing can be trusted).
    bool Add(const std::uint8_t* data, std::size_t size);
    bool Finish(ContentFacts& facts);

private:
    struct Hash;
    std::unique_ptr<Hash> m_hash;
    std::uint64_t m_size = 0;
    std::uint32_t m_byteSum = 0;
    bool m_ok = false;
};

}  // namespace zarn::server
