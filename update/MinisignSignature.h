// minisign's public keys and signature files, and checking a signature with
// them. The parsing is ours; Ed25519 and BLAKE2b are libsodium's.
//
// A public key is one base64 line (the second line of minisign's .pub file):
// the algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 key.
// A signature file has four lines:
//   untrusted comment: <anything>
//   <base64: algorithm "ED" (BLAKE2b-512 of the file signed) or the legacy "Ed"
//    (the file itself signed), the signer's 8-byte key id, 64-byte signature>
//   trusted comment: <text>
//   <base64: 64-byte signature of the line-two signature followed by the text>
// The trusted comment is covered by the second signature, so it cannot be
// changed without the secret key either.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED": the signature covers BLAKE2b-512 of the file
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> globalSignature{};
};

enum class MinisignError {
    None,
    TooLarge,
    BadUntrustedComment,
    BadSignatureLine,  // not base64, wrong length, unknown algorithm
    BadTrustedComment,
    BadGlobalSignatureLine,
    TrailingData,
};

struct MinisignParse {
    std::optional<MinisignSignature> signature;  // set exactly when error is None
    MinisignError error = MinisignError::None;
};

// Longer signature files are refused unread; minisign's own comments stay far below.
inline constexpr std::size_t kMaxSignatureFileSize = 16 * 1024;

// The key from its base64 line (surrounding spaces and line ends allowed), or nothing.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view line);
// Every key of a list separated by spaces, commas, semicolons or line ends;
// nothing when any of them is not a key.
std::optional<std::vector<MinisignPublicKey>> ParseMinisignPublicKeys(std::string_view list);

// Lines end with "\n" or "\r\n"; the last line's end may be missing.
MinisignParse ParseMinisignSignature(std::string_view text);

enum class MinisignVerdict {
    Verified,
    UnknownKey,         // signed by a key that is not among the trusted ones
    BadSignature,       // the file does not match the signature
    BadTrustedComment,  // the trusted comment was not signed with the file's key
};

// Checks `message` against `signature` with the trusted key whose id the
// signature names.
MinisignVerdict VerifyMinisign(const MinisignSignature& signature, std::span<const MinisignPublicKey> trusted,
                               std::span<const std::uint8_t> message);

// Strict base64 (standard alphabet, padded, nothing else), or nothing.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace zarn
