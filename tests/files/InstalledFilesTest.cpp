// The record of the files a signed release installed: what is written reads
// back the same, and every kind of damage is refused with its reason and line
// (the file lines are the manifest's, whose own table covers each way to
// break one; here the record's own rules).
#include "files/InstalledFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// 64 lower-case hex digits, the written form of a 32-byte SHA-256; the same length in capitals is
// refused below.
const std::string kDigest(64, 'a');
const std::string kHead = "zarn-installed 1\nrelease 7\n";
const std::string kLine = "file " + kDigest + " 12 Game\\a.dat\n";

// Fills all 32 digest bytes with one value, so that Hex can spell the expected digest from a
// single pair of digits. A path that SetPath refuses fails the calling test but does not stop it.
ManifestEntry Entry(std::u16string_view path, std::uint32_t size, std::uint8_t fill) {
    ManifestEntry entry;
    EXPECT_TRUE(SetPath(entry.path, path));
    entry.size = size;
    entry.sha256.fill(fill);
    return entry;
}

// Repeats the pair once for each digest byte: "5a" becomes the 64 digits that match an Entry
// filled with 0x5a.
std::string Hex(const char* pair) {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += pair;
    return hex;
}

// Uses the ends of the ranges: release 2^64 - 1, and sizes 0 and 2^32 - 1. The text is compared
// literally as well as parsed back, since a writer and parser that changed together would still
// agree with each other while no longer reading records already on disk. The path comes last on
// its line, and the one with a space is written without quotes.
TEST(InstalledFilesTest, WrittenRecordReadsBackTheSame) {
    const InstalledFiles installed = {
        18446744073709551615ull,
        {Entry(u"Game\\KoltGame.exe", 1234, 0x01), Entry(u"Game\\data\\пустой файл.dat", 0, 0xfe),
         Entry(u"readme.txt", 0xffffffff, 0x5a)}};
    const auto text = WriteInstalledFiles(installed);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "zarn-installed 1\nrelease 18446744073709551615\n"
                     "file " +
                         Hex("01") +
                         " 1234 Game\\KoltGame.exe\n"
                         "file " +
                         Hex("fe") +
                         " 0 Game\\data\\пустой файл.dat\n"
                         "file " +
                         Hex("5a") + " 4294967295 readme.txt\n");
    const InstalledFilesParse parsed = ParseInstalledFiles(*text);
    ASSERT_EQ(parsed.error, InstalledFilesError::None);
    EXPECT_EQ(*parsed.installed, installed);

    const InstalledFiles empty = {1, {}};
    // A release with no files is a valid record. Comparing the optional itself also covers a
    // refused parse, because an empty optional never equals a value.
    EXPECT_EQ(ParseInstalledFiles(WriteInstalledFiles(empty).value()).installed, empty);
}

// The writer returns nothing for content the parser would refuse, so a bad record is stopped
// before it can be stored. The same three rules appear on the reading side below as release 0, a
// parent folder and a path repeated but for case.
TEST(InstalledFilesTest, WriterRefusesWhatCannotBeReadBack) {
    EXPECT_FALSE(WriteInstalledFiles({0, {}})) << "release 0";
    EXPECT_FALSE(WriteInstalledFiles({1, {Entry(u"Game\\..\\a", 1, 1)}})) << "an unsafe path";
    EXPECT_FALSE(WriteInstalledFiles({1, {Entry(u"Game\\A", 1, 1), Entry(u"game\\a", 2, 2)}}))
        << "one file on a case-insensitive system";
}

TEST(InstalledFilesTest, DamageIsRefusedWithItsReasonAndLine) {
    const struct {
        const char* what;
        std::string text;
        InstalledFilesError error;
        std::size_t line;
    } cases[] = {
        {"empty", "", InstalledFilesError::BadHeader, 1},
        {"another format", "zarn-installed 2\nrelease 7\n", InstalledFilesError::BadHeader, 1},
        {"a manifest", "zarn-manifest 1\nrelease 7\n", InstalledFilesError::BadHeader, 1},
        {"header cut short", "zarn-installed 1", InstalledFilesError::BadLine, 1},
        {"carriage returns", "zarn-installed 1\r\nrelease 7\r\n", InstalledFilesError::BadHeader, 1},
        {"no release", "zarn-installed 1\n", InstalledFilesError::BadRelease, 2},
        {"release 0", "zarn-installed 1\nrelease 0\n", InstalledFilesError::BadRelease, 2},
        {"release with a leading zero", "zarn-installed 1\nrelease 07\n", InstalledFilesError::BadRelease, 2},
        {"release beyond 64 bits", "zarn-installed 1\nrelease 18446744073709551616\n", InstalledFilesError::BadRelease,
         2},
        {"a file line for the release", "zarn-installed 1\n" + kLine, InstalledFilesError::BadRelease, 2},
        {"an expiry line", kHead + "expires 2030-01-31T00:00:00Z\n", InstalledFilesError::BadLine, 3},
        {"no final line feed", kHead + kLine.substr(0, kLine.size() - 1), InstalledFilesError::BadLine, 3},
        {"empty line", kHead + kLine + "\n", InstalledFilesError::BadLine, 4},
        {"bad digest", kHead + "file " + std::string(64, 'A') + " 12 Game\\a\n", InstalledFilesError::BadLine, 3},
        {"parent folder", kHead + "file " + kDigest + " 12 Game\\..\\a\n", InstalledFilesError::BadPath, 3},
        {"absolute", kHead + "file " + kDigest + " 12 \\etc\\passwd\n", InstalledFilesError::BadPath, 3},
        {"drive", kHead + "file " + kDigest + " 12 C:\\Windows\\a\n", InstalledFilesError::BadPath, 3},
        {"slash", kHead + "file " + kDigest + " 12 Game/a\n", InstalledFilesError::BadPath, 3},
        {"a path twice", kHead + kLine + kLine, InstalledFilesError::DuplicatePath, 4},
        {"a path twice, but for case", kHead + kLine + "file " + kDigest + " 3 GAME\\A.DAT\n",
         InstalledFilesError::DuplicatePath, 4},
        {"too large", std::string(kMaxInstalledFilesSize + 1, 'x'), InstalledFilesError::TooLarge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const InstalledFilesParse parsed = ParseInstalledFiles(c.text);
        // A refusal carries no partial result, even when the lines before the damage were good.
        EXPECT_FALSE(parsed.installed);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.line, c.line);
    }
}

}  // namespace
}  // namespace zarn
