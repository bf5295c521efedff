// zarn::Sha256 on whichever library this system's build uses: the standard's
// known answers however the bytes are cut, a digest that is finished once,
// files read across the reader's block, and the hexadecimal form.
#include "files/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/TempDir.h"

namespace zarn {
namespace {

// The pointer is good only while the string lives. Passing a literal builds a temporary string
// that lasts until the end of the full expression, long enough for a call to Add that reads the
// bytes at once.
const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// The piece size must not be zero, or the loop would never advance. The last piece is cut to what
// remains: a million bytes in pieces of 4099 make 243 full pieces and one of 3943. Empty text adds
// nothing and goes straight to Finish.
std::optional<Sha256Digest> DigestInPieces(const std::string& text, std::size_t piece) {
    Sha256 hash;
    for (std::size_t at = 0; at < text.size(); at += piece)
        hash.Add(Bytes(text) + at, std::min(piece, text.size() - at));
    return hash.Finish();
}

TEST(Sha256Test, KnownAnswersHoweverTheBytesAreCut) {
    struct Case {
        std::string text;
        std::size_t piece;
        const char* expected;
    };
    const std::string million(1000000, 'a');
    // This text is 56 bytes long, so the padding byte and the 8-byte length no longer fit in its
    // 64-byte block and a second block is needed.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const Case cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {twoBlocks, 7, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {twoBlocks, twoBlocks.size(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, 4099, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {million, million.size(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text.size() << " bytes in pieces of " << c.piece);
        const auto digest = DigestInPieces(c.text, c.piece);
        ASSERT_TRUE(digest);
        EXPECT_EQ(Sha256Hex(*digest), c.expected);
    }
}

TEST(Sha256Test, EmptyPiecesChangeNothingAndAFinishedDigestGivesNothingMore) {
    Sha256 hash;
    hash.Add(nullptr, 0);
    hash.Add(Bytes("abc"), 3);
    hash.Add(nullptr, 0);
    EXPECT_EQ(Sha256Hex(hash.Finish().value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Adding after Finish must do no harm, and the next Finish must give no value rather than a
    // second digest.
    hash.Add(Bytes("abc"), 3);
    EXPECT_FALSE(hash.Finish());
}

TEST(Sha256Test, FileDigestMatchesTheContentAcrossTheReadBlock) {
    const test::TempDir dir;
    // Must be kept equal to the reader's block size, or the sizes below no longer fall on either
    // side of a block edge.
    constexpr std::size_t kBlock = 256 * 1024;  // Sha256OfFile's read size
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 17}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        std::string content(size, '\0');
        // The term i * 131 alone repeats every 256 bytes, which would make all full blocks
        // identical. Adding i / 977 makes them differ, so a block read twice or out of order
        // changes the digest.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + i / 977);
        const auto path = dir.Write(std::to_string(size) + ".bin", content);
        EXPECT_EQ(Sha256OfFile(path.string()), DigestInPieces(content, std::max<std::size_t>(size, 1)));
    }
    // A file that can't be opened gives no digest, unlike an empty file, which has one.
    EXPECT_FALSE(Sha256OfFile((dir.Path() / "missing").string()));
}

TEST(Sha256Test, HexRoundTripsAndOnlyExactLowerCaseParses) {
    const std::string hex = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    const auto digest = ParseSha256Hex(hex);
    ASSERT_TRUE(digest);
    EXPECT_EQ(Sha256Hex(*digest), hex);
    std::string upper = hex;
    upper[0] = 'A';
    std::string notHex = hex;
    // The bad digit is the last of the 64, so a parser that stops checking early would be caught.
    notHex[63] = 'g';
    for (const std::string& bad : {hex.substr(1), hex + "0", upper, notHex, std::string()})
        EXPECT_FALSE(ParseSha256Hex(bad)) << bad;
}

}  // namespace
}  // namespace zarn
