// SHA-256 of a file's content, fed in pieces as the content streams by (while
// it is unpacked, or read from disk), so nothing is ever read twice for it.
// Every downloaded byte is hashed (each chunk, and each whole file), so the
// hash sets the floor of an install's speed. On Linux OpenSSL's EVP digest does
// it: it uses the processor's SHA instructions where there are any (about
// 1,530 MB/s on one core of the build machine, against libsodium's 380 MB/s).
// On Windows libsodium does it, the library that its build already compiles
// for the publisher's signatures. files/CMakeLists.txt picks the backend
// (Sha256OpenSsl.cpp or Sha256Sodium.cpp); bench/Sha256Bench.cpp measures both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

namespace platform {
class InputFile;
}

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const std::uint8_t* data, std::size_t size);
    // The digest of everything added; nothing when the library failed at any
    // point (then no comparison may succeed).
    std::optional<Sha256Digest> Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_ok = false;
};

// The digest of `bytes`, whole; nothing when the library failed.
std::optional<Sha256Digest> Sha256Of(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal, 64 characters.
std::string Sha256Hex(const Sha256Digest& digest);
// Exactly 64 lower-case hexadecimal digits, or nothing.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex);

// The digest of the file at `path` (read whole), or nothing when it cannot be read.
std::optional<Sha256Digest> Sha256OfFile(const std::string& path);
// The digest of what is left to read of an open file.
std::optional<Sha256Digest> Sha256OfRest(platform::InputFile& file);

}  // namespace zarn
