// The launcher's signature check as the Windows build compiles it: fixed
// minisign signatures (made once by the real minisign program with a throw-away
// key, since that program does not run under Wine) verify or are refused
// exactly as on Linux. (SHA-256's known answers: tests/files/Sha256Test.cpp,
// which runs here too.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/MinisignSignature.h"

namespace zarn {
namespace {

constexpr const char* kPublicKey = "RWQqbrze0rJ/DM3sjR8SiRkp/GckH7MZmSTKlukbBlZ4DJa2I+fUZYAc";
// Both kPrehashed and kLegacy sign exactly these bytes, newlines included, so any edit here needs
// both signatures made again.
constexpr const char* kMessage = "zarn-manifest 1\nrelease 7\nexpires 2030-01-31T00:00:00Z\n";

constexpr const char* kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQqbrze0rJ/DOqGX+/HD0QIRBJ89fgl72cnF9c2CCu27rjNSMMgJaq5zQ/WX3kzoeCKNk+81KitWgKsN2xi6zzrF3Zv8Wv6UAo=\n"
    "trusted comment: timestamp:1 file:m.txt\n"
    "N0YmLoF+Ymng525+9AgshRnwXcid0nflFrJa5j5UPbBcHJD/1M4jVwBRJTk6mifyCrA8PugQKcOlrxA/+XnFCg==\n";
constexpr const char* kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQqbrze0rJ/DOVtIqnMewoKh8FVzo53G6Aq4POdAKPA8gGb9m9bkNsEY+Mi44NZrJ7RfqBhPajeCFlfzfbtZwnOIY9hC03KagA=\n"
    "trusted comment: timestamp:1 file:m.txt\n"
    "V4QU7Xq6tyCq4mbsLfIQyU/uesIminXwSOjs2u2BebKz7PpH805LMnKDtDTFVj6TYEs5uSP3SGMdkMaA3f/DCg==\n";
// Signs with a key other than kPublicKey, the only one Verify trusts, so the verdict is UnknownKey
// even though the message is unchanged.
constexpr const char* kOtherKeys =
    "untrusted comment: signature from minisign secret key\n"
    "RUSpz1K3CKo58ztA/T1uQoRIq32mDiVpwbf7LCxDqhuiZYOZjUxGv+yVmjx3tx64NTzJlrjbnPxCA09TXxibwDD5FCxCIZp71gk=\n"
    "trusted comment: timestamp:1 file:m.txt\n"
    "VQ/MylAX1D0/QheZYQU7L+gzAle+IkhEM2pLf8JeYGGL8bmsUl4DFUIBe6SfLfVmnC5taLhN+A1yMbx9/UJyAg==\n";

// Key or signature text that does not parse also gives BadSignature, before either is
// dereferenced. The changed-message cases reuse signature texts that the first two cases verify,
// so there the refusal comes from the message and not from parsing.
MinisignVerdict Verify(const std::string& signatureFile, const std::string& message) {
    const auto key = ParseMinisignPublicKey(kPublicKey);
    const MinisignParse parsed = ParseMinisignSignature(signatureFile);
    if (!key || !parsed.signature) return MinisignVerdict::BadSignature;
    const std::vector<MinisignPublicKey> trusted{*key};
    const std::vector<std::uint8_t> bytes(message.begin(), message.end());
    return VerifyMinisign(*parsed.signature, trusted, bytes);
}

// Changes the first occurrence in a copy. `from` must occur in the text: otherwise find gives npos
// and replace throws std::out_of_range, so a case cannot quietly run on unchanged text.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(SignatureVectorsTest, MinisignSignaturesVerifyOrAreRefused) {
    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        MinisignVerdict expected;
    };
    const std::string message = kMessage;
    // Each altered case changes one thing. Turning "timestamp:1" into "timestamp:2" leaves the
    // message and its own signature intact; only the last line, which also signs the trusted
    // comment, stops matching, hence BadTrustedComment rather than BadSignature.
    const Case cases[] = {
        {"prehashed", kPrehashed, message, MinisignVerdict::Verified},
        {"legacy", kLegacy, message, MinisignVerdict::Verified},
        {"changed message", kPrehashed, Replaced(message, "release 7", "release 8"), MinisignVerdict::BadSignature},
        {"changed legacy message", kLegacy, Replaced(message, "release 7", "release 8"), MinisignVerdict::BadSignature},
        {"changed trusted comment", Replaced(kPrehashed, "timestamp:1", "timestamp:2"), message,
         MinisignVerdict::BadTrustedComment},
        {"another key", kOtherKeys, message, MinisignVerdict::UnknownKey},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which one
    // failed.
    for (const Case& c : cases) EXPECT_EQ(Verify(c.signature, c.message), c.expected) << c.name;
}

}  // namespace
}  // namespace zarn
