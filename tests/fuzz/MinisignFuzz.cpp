// The minisign signature-file parser fed arbitrary bytes. What it accepts is
// rebuilt from its fields and must parse to the same fields; and no input
// verifies against a key the fuzzer does not have, even when it names that
// key's id (the verifier then runs the whole Ed25519 and BLAKE2b path).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "update/MinisignSignature.h"

namespace zarn {
namespace {

std::string Base64(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < size; at += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16 |
                                    (at + 1 < size ? static_cast<std::uint32_t>(bytes[at + 1]) << 8 : 0) |
                                    (at + 2 < size ? bytes[at + 2] : 0);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += at + 1 < size ? kAlphabet[group >> 6 & 63] : '=';
        out += at + 2 < size ? kAlphabet[group & 63] : '=';
    }
    return out;
}

std::string Rebuild(const MinisignSignature& signature) {
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(signature.prehashed ? 'D' : 'd')};
    line.insert(line.end(), signature.keyId.begin(), signature.keyId.end());
    line.insert(line.end(), signature.signature.begin(), signature.signature.end());
    return "untrusted comment: rebuilt\n" + Base64(line.data(), line.size()) +
           "\ntrusted comment: " + signature.trustedComment + "\n" +
           Base64(signature.globalSignature.data(), signature.globalSignature.size()) + "\n";
}

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MinisignParse parsed = ParseMinisignSignature(text);
    if (!parsed.signature) {
        FUZZ_CHECK(parsed.error != MinisignError::None);
        return 0;
    }
    const MinisignSignature& signature = *parsed.signature;
    FUZZ_CHECK(signature.trustedComment.find('\n') == std::string::npos);
    const MinisignParse again = ParseMinisignSignature(Rebuild(signature));
    FUZZ_CHECK(again.signature.has_value());
    FUZZ_CHECK(again.signature->prehashed == signature.prehashed);
    FUZZ_CHECK(again.signature->keyId == signature.keyId);
    FUZZ_CHECK(again.signature->signature == signature.signature);
    FUZZ_CHECK(again.signature->trustedComment == signature.trustedComment);
    FUZZ_CHECK(again.signature->globalSignature == signature.globalSignature);

    // A key of our own, under whatever id the input names.
    MinisignPublicKey key;
    key.keyId = signature.keyId;
    for (std::size_t i = 0; i < key.key.size(); ++i) key.key[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::vector<MinisignPublicKey> trusted{key};
    FUZZ_CHECK(VerifyMinisign(signature, trusted, {data, size}) != MinisignVerdict::Verified);
    return 0;
}
