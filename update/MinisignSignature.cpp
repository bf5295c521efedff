/*
 * Decodes minisign keys and signature files and checks a message against them. Text passes through
 * a strict base64 decoder, and the length and algorithm bytes are checked before key id, key or
 * signature are copied from fixed offsets. Parsing proves nothing about who signed: a parsed
 * signature, its trusted comment included, counts only once VerifyMinisign returns Verified. That
 * call picks the key by id, checks the message's signature, then the second signature that ties
 * the comment to the first.
 */
#include "update/MinisignSignature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace zarn {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both layouts start with two algorithm bytes and eight key id bytes, so the signature or key
// itself begins at offset 10.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;

// '=' also gives -1, so padding passes only where DecodeBase64 handles it before calling here.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The next line without its end; false when nothing is left.
bool NextLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) return false;
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) end = rest.size();
    line = rest.substr(0, end);
    // Without a final '\n', end is the size of rest, and end + 1 would remove more than there is,
    // which is undefined for a string_view.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Every carriage return before the end goes: a file converted to Windows
    // line ends twice ends its lines in "\r\r\n", and a comment kept with
    // one of them would neither verify nor come back the same when written out.
    while (line.ends_with('\r')) line.remove_suffix(1);
    return true;
}

std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, so only a
// negative result means not ready.
bool SodiumReady() {
    // Safe to call from any thread, any number of times.
    return sodium_init() >= 0;
}

}  // namespace

// Empty text decodes to an empty vector, not to nothing, so callers check the length as well.
// Spaces and line ends are refused.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at + static_cast<std::size_t>(i)];
            // Only the last two places of the last group may be padding. Any other '=' reaches
            // Base64Value and is refused.
            if (c == '=' && last && i >= 2) {
                values[i] = 0;
                ++padding;
                continue;
            }
            if (padding != 0) return std::nullopt;  // data after padding
            values[i] = Base64Value(c);
            if (values[i] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits. "QUI=" is 16, 20, 8, 0, so 0x414200, giving the bytes
        // 0x41 0x42; "QUJ=" makes 0x414240, whose low byte is not zero, and is refused below.
        const std::uint32_t group = static_cast<std::uint32_t>(values[0]) << 18 |
                                    static_cast<std::uint32_t>(values[1]) << 12 |
                                    static_cast<std::uint32_t>(values[2]) << 6 | static_cast<std::uint32_t>(values[3]);
        // Padded groups must not hide bits: one encoding per byte string.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view line) {
    const auto bytes = DecodeBase64(Trim(line));
    // The size test comes first, so the indexing and the copies below stay within the decoded
    // bytes.
    if (!bytes || bytes->size() != kPublicKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::optional<std::vector<MinisignPublicKey>> ParseMinisignPublicKeys(std::string_view list) {
    std::vector<MinisignPublicKey> keys;
    const auto isSeparator = [](char c) {
        return c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n';
    };
    // An empty list, or one of separators alone, gives an empty vector rather than nothing; with
    // no keys, VerifyMinisign answers UnknownKey.
    while (!list.empty()) {
        if (isSeparator(list.front())) {
            list.remove_prefix(1);
            continue;
        }
        // The first character is no separator here, so end is at least 1 and each round shortens
        // the list.
        const std::size_t end = std::find_if(list.begin(), list.end(), isSeparator) - list.begin();
        const auto key = ParseMinisignPublicKey(list.substr(0, end));
        if (!key) return std::nullopt;
        keys.push_back(*key);
        list.remove_prefix(end);
    }
    return keys;
}

MinisignParse ParseMinisignSignature(std::string_view text) {
    if (text.size() > kMaxSignatureFileSize) return {std::nullopt, MinisignError::TooLarge};
    std::string_view rest = text;
    std::string_view line;
    MinisignSignature signature;

    if (!NextLine(rest, line) || !line.starts_with(kUntrustedPrefix))
        return {std::nullopt, MinisignError::BadUntrustedComment};

    if (!NextLine(rest, line)) return {std::nullopt, MinisignError::BadSignatureLine};
    // The line is not trimmed as a key line is: a trailing space makes it BadSignatureLine.
    const auto bytes = DecodeBase64(line);
    if (!bytes || bytes->size() != kSignatureBytes || (*bytes)[0] != 'E' || ((*bytes)[1] != 'D' && (*bytes)[1] != 'd'))
        return {std::nullopt, MinisignError::BadSignatureLine};
    signature.prehashed = (*bytes)[1] == 'D';
    std::memcpy(signature.keyId.data(), bytes->data() + 2, signature.keyId.size());
    std::memcpy(signature.signature.data(), bytes->data() + 10, signature.signature.size());

    if (!NextLine(rest, line) || !line.starts_with(kTrustedPrefix))
        return {std::nullopt, MinisignError::BadTrustedComment};
    // Spaces inside and after the comment are kept, because the global signature covers its exact
    // bytes.
    signature.trustedComment = line.substr(kTrustedPrefix.size());

    if (!NextLine(rest, line)) return {std::nullopt, MinisignError::BadGlobalSignatureLine};
    const auto global = DecodeBase64(line);
    if (!global || global->size() != signature.globalSignature.size())
        return {std::nullopt, MinisignError::BadGlobalSignatureLine};
    std::memcpy(signature.globalSignature.data(), global->data(), signature.globalSignature.size());

    // Only empty lines may follow.
    while (NextLine(rest, line))
        if (!line.empty()) return {std::nullopt, MinisignError::TrailingData};
    return {std::move(signature), MinisignError::None};
}

MinisignVerdict VerifyMinisign(const MinisignSignature& signature, std::span<const MinisignPublicKey> trusted,
                               std::span<const std::uint8_t> message) {
    // The id only selects a key and proves nothing by itself. When two keys share an id, the first
    // in the list is used and the second is not tried.
    const auto key = std::find_if(trusted.begin(), trusted.end(), [&](const MinisignPublicKey& candidate) {
        return candidate.keyId == signature.keyId;
    });
    if (key == trusted.end()) return MinisignVerdict::UnknownKey;
    // When the library cannot start, nothing can be checked, so the answer is a refusal.
    if (!SodiumReady()) return MinisignVerdict::BadSignature;

    bool fileSigned = false;
    if (signature.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        fileSigned =
            crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0) == 0 &&
            crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key->key.data()) == 0;
    } else {
        fileSigned = crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                                 key->key.data()) == 0;
    }
    if (!fileSigned) return MinisignVerdict::BadSignature;

    // Rebuilds what the global signature covers: the 64 signature bytes, then the comment without
    // its prefix, so a 10-character comment makes 74 bytes. Including the signature keeps a
    // comment from being moved to another file's signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(), key->key.data()) !=
        0)
        return MinisignVerdict::BadTrustedComment;
    return MinisignVerdict::Verified;
}

}  // namespace zarn
