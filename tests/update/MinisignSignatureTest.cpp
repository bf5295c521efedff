// minisign signature files and keys as the real minisign program makes them:
// what verifies, what is refused, and why.
#include "update/MinisignSignature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/MinisignTool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Line `index` (from 0) of a signature file.
std::string& LineOf(std::vector<std::string>& lines, std::size_t index) { return lines.at(index); }

// The terminators are dropped and a final newline starts no further line, so "a\nb\n" gives two
// entries, not three. Join puts the newlines back, which makes the pair lossless for text that
// ends in one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On a last line without a newline, end is npos and the count comes out larger than what
        // is left; substr cuts it to the rest of the text, and the check below ends the loop.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Base64 of `bytes`, for signature lines rebuilt with changed fields.
std::string Base64(const Bytes& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // Three bytes fill 24 bits, which are cut into four 6-bit indexes; bytes past the end
        // count as zero and their characters become '='. For the single byte 0x61 the group is
        // 0x610000, the indexes are 24 and 16, and the result is "YQ==".
        const std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16 |
                                    (at + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[at + 1]) << 8 : 0) |
                                    (at + 2 < bytes.size() ? bytes[at + 2] : 0);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += at + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        out += at + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// Holds two real key pairs of which only m_key is trusted at first, so a signature by m_otherKey
// is well formed but comes from an unknown key. Tests change trust by assigning m_trusted, which
// Verify reads at each call.
class MinisignSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::MakeMinisignKey(m_dir.Path(), "publisher", m_key));
        ASSERT_TRUE(test::MakeMinisignKey(m_dir.Path(), "other", m_otherKey));
        m_trusted = {ParseMinisignPublicKey(m_key.publicLine).value()};
    }

    // The signature file minisign makes for `content`.
    std::string Sign(const test::MinisignKeyPair& key, const std::string& content, bool legacy = false) {
        // Each call overwrites the same file and its signature. The signature is returned as text,
        // so results of earlier calls stay usable.
        const auto file = m_dir.Write("signed.txt", content);
        EXPECT_TRUE(test::MinisignSign(key, file, "timestamp:1 file:signed.txt", legacy));
        return test::ReadWholeFile(file.string() + ".minisig");
    }

    // Parsing must succeed here, so a test that expects a refusal through this method proves that
    // the verification refused, not the parser.
    MinisignVerdict Verify(const std::string& signatureFile, const std::string& content) {
        const MinisignParse parsed = ParseMinisignSignature(signatureFile);
        EXPECT_EQ(parsed.error, MinisignError::None);
        // Only keeps the empty optional from being dereferenced. The expectation above has already
        // failed the test by then, so this value cannot make a broken parse pass as an expected
        // BadSignature.
        if (!parsed.signature) return MinisignVerdict::BadSignature;
        return VerifyMinisign(*parsed.signature, m_trusted, BytesOf(content));
    }

    test::TempDir m_dir;
    test::MinisignKeyPair m_key;
    test::MinisignKeyPair m_otherKey;
    std::vector<MinisignPublicKey> m_trusted;
    const std::string m_content = "zarn-manifest 1\nrelease 1\n";
};

TEST_F(MinisignSignatureTest, BothFormsVerifyWithTheTrustedKey) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
        const std::string signature = Sign(m_key, m_content, legacy);
        const MinisignParse parsed = ParseMinisignSignature(signature);
        ASSERT_TRUE(parsed.signature);
        EXPECT_EQ(parsed.signature->prehashed, !legacy);
        EXPECT_EQ(parsed.signature->trustedComment, "timestamp:1 file:signed.txt");
        EXPECT_EQ(Verify(signature, m_content), MinisignVerdict::Verified);
        // One added space is enough: the signature covers the exact bytes of the content, in both
        // forms.
        EXPECT_EQ(Verify(signature, m_content + " "), MinisignVerdict::BadSignature);
    }
    // Rotation: the next key beside the current one; either signs.
    m_trusted = ParseMinisignPublicKeys(m_otherKey.publicLine + "; " + m_key.publicLine).value();
    EXPECT_EQ(Verify(Sign(m_otherKey, m_content), m_content), MinisignVerdict::Verified);
    EXPECT_EQ(Verify(Sign(m_key, m_content), m_content), MinisignVerdict::Verified);
}

TEST_F(MinisignSignatureTest, ForgeriesAreRefused) {
    // Both files sign the same content, so the key is the only thing that sets the foreign one
    // apart.
    const std::string genuine = Sign(m_key, m_content);
    const std::string foreign = Sign(m_otherKey, m_content);
    const struct {
        const char* what;
        std::function<std::string()> make;
        MinisignVerdict verdict;
    } cases[] = {
        {"another key", [&] { return foreign; }, MinisignVerdict::UnknownKey},
        {"another key under the trusted key's id",
         [&] {
             // The signature line is algorithm, key id, signature: give the foreign one our id.
             auto lines = Lines(foreign);
             // The line decodes to 74 bytes: 0 and 1 are the algorithm, 2 to 9 the key id, 10 to
             // 73 the Ed25519 signature. The edits in the cases below rely on these offsets.
             Bytes bytes = DecodeBase64(LineOf(lines, 1)).value();
             const Bytes ours = DecodeBase64(Lines(genuine)[1]).value();
             // With our id the key lookup succeeds, so the refusal has to come from the signature
             // check itself; without this step the case would end in UnknownKey like the one
             // before.
             std::copy(ours.begin() + 2, ours.begin() + 10, bytes.begin() + 2);
             LineOf(lines, 1) = Base64(bytes);
             return Join(lines);
         },
         MinisignVerdict::BadSignature},
        {"prehashed signature relabelled legacy",
         [&] {
             auto lines = Lines(genuine);
             Bytes bytes = DecodeBase64(LineOf(lines, 1)).value();
             // Turns "ED" into "Ed". The signature was made over the hash of the content, so
             // checking it against the content itself must fail.
             bytes[1] = 'd';
             LineOf(lines, 1) = Base64(bytes);
             return Join(lines);
         },
         MinisignVerdict::BadSignature},
        {"one signature bit flipped",
         [&] {
             auto lines = Lines(genuine);
             Bytes bytes = DecodeBase64(LineOf(lines, 1)).value();
             // Byte 40 lies inside the signature, clear of the algorithm and key id, so the file
             // still parses and still names the trusted key.
             bytes[40] ^= 1;
             LineOf(lines, 1) = Base64(bytes);
             return Join(lines);
         },
         MinisignVerdict::BadSignature},
        {"trusted comment altered",
         [&] {
             auto lines = Lines(genuine);
             LineOf(lines, 2) += " release:999";
             return Join(lines);
         },
         MinisignVerdict::BadTrustedComment},
        {"global signature of another comment",
         [&] {
             auto lines = Lines(genuine);
             // Both signings use the same trusted comment text. What differs is the content
             // signature, which the global signature also covers, so one taken from another file
             // does not fit.
             LineOf(lines, 3) = Lines(Sign(m_key, m_content + "x"))[3];
             return Join(lines);
         },
         MinisignVerdict::BadTrustedComment},
        {"untrusted comment altered (not covered, still verifies)",
         [&] {
             auto lines = Lines(genuine);
             // The prefix has to stay, because Verify expects a file that parses; the text after
             // it is free.
             LineOf(lines, 0) = "untrusted comment: anything at all";
             return Join(lines);
         },
         MinisignVerdict::Verified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Verify(c.make(), m_content), c.verdict);
    }
}

TEST_F(MinisignSignatureTest, DamagedFilesAreRefusedUnread) {
    const std::string genuine = Sign(m_key, m_content);
    const auto lines = Lines(genuine);
    // Each row keeps the lines before the damaged one intact, so the error names the first line
    // that is wrong. Some are damaged in length only: 60 Base64 characters are valid but decode to
    // 45 bytes instead of 74, and dropping 4 characters from the global signature leaves 61 bytes
    // of 64. The row of 74 'X' bytes has the right length, so only its algorithm is wrong. The
    // oversized text passes the limit by the length of the first line.
    const struct {
        const char* what;
        std::string text;
        MinisignError error;
    } cases[] = {
        {"empty", "", MinisignError::BadUntrustedComment},
        {"no comment prefix", "comment: x\n" + lines[1] + "\n", MinisignError::BadUntrustedComment},
        {"one line only", lines[0] + "\n", MinisignError::BadSignatureLine},
        {"signature cut short", lines[0] + "\n" + lines[1].substr(0, 60) + "\n", MinisignError::BadSignatureLine},
        {"signature not base64", lines[0] + "\n" + std::string(lines[1].size(), '*') + "\n",
         MinisignError::BadSignatureLine},
        {"unknown algorithm", lines[0] + "\n" + Base64(Bytes(74, 'X')) + "\n", MinisignError::BadSignatureLine},
        {"no trusted comment", lines[0] + "\n" + lines[1] + "\n", MinisignError::BadTrustedComment},
        {"no global signature", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",
         MinisignError::BadGlobalSignatureLine},
        {"global signature cut short", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3].substr(4) + "\n",
         MinisignError::BadGlobalSignatureLine},
        {"a fifth line", genuine + "more\n", MinisignError::TrailingData},
        {"too large", lines[0] + std::string(kMaxSignatureFileSize, 'x'), MinisignError::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MinisignParse parsed = ParseMinisignSignature(c.text);
        EXPECT_FALSE(parsed.signature);
        EXPECT_EQ(parsed.error, c.error);
    }
    // Line ends as Windows writes them (even converted twice), and a missing
    // final one, are fine.
    std::string crlf;
    std::string crcrlf;
    for (const std::string& line : lines) {
        crlf += line + "\r\n";
        crcrlf += line + "\r\r\n";
    }
    EXPECT_EQ(Verify(crlf, m_content), MinisignVerdict::Verified);
    EXPECT_EQ(Verify(crcrlf, m_content), MinisignVerdict::Verified);
    // Drops just the last newline, leaving the global signature line whole.
    EXPECT_EQ(Verify(genuine.substr(0, genuine.size() - 1), m_content), MinisignVerdict::Verified);
}

TEST_F(MinisignSignatureTest, PublicKeyLines) {
    // Blanks and line ends around a key are ignored, as when it is pasted or read from a file.
    EXPECT_TRUE(ParseMinisignPublicKey("  " + m_key.publicLine + "\r\n"));
    const auto both = ParseMinisignPublicKeys(m_key.publicLine + ", " + m_otherKey.publicLine + "\n");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 2u);
    // Separators alone give an empty list, which is a success with no keys and not a parse
    // failure.
    EXPECT_EQ(ParseMinisignPublicKeys(" ;\n")->size(), 0u);
    // In order: nothing at all, a key 3 bytes short, a key of the right 42 bytes whose algorithm
    // reads "EE", and the comment line of a key file instead of its key line.
    for (const std::string& bad : {std::string(), m_key.publicLine.substr(4), Base64(Bytes(42, 'E')),
                                   std::string("untrusted comment: minisign public key")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseMinisignPublicKey(bad));
        // One bad entry spoils the whole list, even after a good key. The "x" is needed for the
        // empty string, which would otherwise leave only a trailing separator and a valid list.
        EXPECT_FALSE(ParseMinisignPublicKeys(m_key.publicLine + " " + bad + "x"));
    }
}

TEST(Base64Test, OnlyTheOneCanonicalEncoding) {
    EXPECT_EQ(DecodeBase64("").value(), Bytes{});
    EXPECT_EQ(DecodeBase64("YQ==").value(), BytesOf("a"));
    EXPECT_EQ(DecodeBase64("YWI=").value(), BytesOf("ab"));
    EXPECT_EQ(DecodeBase64("YWJj").value(), BytesOf("abc"));
    // "YR==" and "YWJ=" would decode to "a" and "ab" if the unused low bits were ignored: R is 17,
    // binary 010001, where Q is 010000. Refusing them leaves one spelling for each byte string.
    // The others have a wrong length, misplaced padding or a character outside the alphabet.
    for (const char* bad : {"YQ=", "YR==", "YWJ=", "Y===", "YQ==YWJj", "YW=j", "YWJj\n", "YW-j"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64(bad));
    }
}

}  // namespace
}  // namespace zarn
