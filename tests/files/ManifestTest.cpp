// The manifest text: what is written reads back the same, and every kind of
// damage is refused with its reason and line.
#include "files/Manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// Holds the manifest writer and reader to one text format from both sides. WriteManifest turns a
// filled Manifest into text and ParseManifest turns it back, so the first test compares the
// structs after a round trip. Later tests give the writer values it must refuse, and the reader
// damaged texts that must yield an error and a line number instead of a manifest. ParseUtcTime and
// FormatUtcTime are then checked as exact inverses.
const std::string kDigest(64, 'a');
const std::string kHead = "zarn-manifest 1\nrelease 7\nexpires 2030-01-31T00:00:00Z\n";

// SetPath has to accept even an unsafe path such as Game\..\a, because the writer test needs the
// refusal to come from WriteManifest.
ManifestEntry Entry(std::u16string_view path, std::uint32_t size, std::uint8_t fill) {
    ManifestEntry entry;
    EXPECT_TRUE(SetPath(entry.path, path));
    entry.size = size;
    entry.sha256.fill(fill);
    return entry;
}

TEST(ManifestTest, WrittenManifestReadsBackTheSame) {
    Manifest manifest;
    manifest.release = 18446744073709551615ull;
    manifest.expires = 253402300799;  // the last second that can be written
    // The entries sit at the edges: sizes 0 and 0xffffffff, and a path of 99 units where 100 is
    // refused below. The Cyrillic name contains a space, so the reader must take the path up to
    // the end of the line.
    manifest.files = {Entry(u"Game\\KoltGame.exe", 1234, 0x01), Entry(u"Game\\data\\пустой файл.dat", 0, 0xfe),
                      Entry(u"readme.txt", 0xffffffff, 0x5a), Entry(std::u16string(99, u'x'), 1, 0)};
    const auto text = WriteManifest(manifest);
    ASSERT_TRUE(text);
    // A round trip alone would also pass if writer and reader shared the same mistake, so the text
    // itself is compared.
    EXPECT_TRUE(
        text->starts_with("zarn-manifest 1\nrelease 18446744073709551615\nexpires 9999-12-31T23:59:59Z\nfile "));
    const ManifestParse parsed = ParseManifest(*text);
    ASSERT_EQ(parsed.error, ManifestError::None);
    EXPECT_EQ(*parsed.manifest, manifest);

    Manifest empty;
    empty.release = 1;
    const ManifestParse none = ParseManifest(WriteManifest(empty).value());
    ASSERT_TRUE(none.manifest);
    EXPECT_TRUE(none.manifest->files.empty());
}

TEST(ManifestTest, WriterRefusesWhatCannotBeReadBack) {
    Manifest manifest;
    manifest.release = 1;
    manifest.files = {Entry(u"Game\\a", 1, 1), Entry(u"Game\\a", 2, 2)};
    EXPECT_FALSE(WriteManifest(manifest)) << "a path twice";
    manifest.files = {Entry(u"Game\\..\\a", 1, 1)};
    EXPECT_FALSE(WriteManifest(manifest)) << "an unsafe path";
    // With the unsafe entry gone, release 0 is the only thing left to refuse; an empty file list
    // is valid, as the round trip shows.
    manifest.files.clear();
    manifest.release = 0;
    EXPECT_FALSE(WriteManifest(manifest)) << "release 0";
    manifest.release = 1;
    // One second past 9999-12-31T23:59:59Z falls in the year 10000, which no longer fits four
    // digits.
    manifest.expires = 253402300800;
    EXPECT_FALSE(WriteManifest(manifest)) << "beyond 9999";
}

// Lines count from 1, and a missing line is reported where it should have stood: a text ending
// after its release gives BadExpiry at 3. One space separates two errors: a line that ends right
// after the size is BadLine, but with a space after the size it has an empty path, so BadPath.
TEST(ManifestTest, DamageIsRefusedWithItsReasonAndLine) {
    const std::string good = "file " + kDigest + " 12 Game\\a.dat\n";
    const struct {
        const char* what;
        std::string text;
        ManifestError error;
        std::size_t line;
    } cases[] = {
        {"empty", "", ManifestError::BadHeader, 1},
        {"another format", "zarn-manifest 2\nrelease 7\nexpires 2030-01-31T00:00:00Z\n", ManifestError::BadHeader, 1},
        {"carriage returns", "zarn-manifest 1\r\nrelease 7\r\n", ManifestError::BadHeader, 1},
        {"release 0", "zarn-manifest 1\nrelease 0\n", ManifestError::BadRelease, 2},
        {"release with a sign", "zarn-manifest 1\nrelease +7\n", ManifestError::BadRelease, 2},
        {"release with a leading zero", "zarn-manifest 1\nrelease 07\n", ManifestError::BadRelease, 2},
        {"release beyond 64 bits", "zarn-manifest 1\nrelease 18446744073709551616\n", ManifestError::BadRelease, 2},
        {"release missing", "zarn-manifest 1\nexpires 2030-01-31T00:00:00Z\n", ManifestError::BadRelease, 2},
        {"no expiry", "zarn-manifest 1\nrelease 7\n", ManifestError::BadExpiry, 3},
        {"local time", "zarn-manifest 1\nrelease 7\nexpires 2030-01-31T00:00:00\n", ManifestError::BadExpiry, 3},
        {"30 February", "zarn-manifest 1\nrelease 7\nexpires 2030-02-30T00:00:00Z\n", ManifestError::BadExpiry, 3},
        {"hour 24", "zarn-manifest 1\nrelease 7\nexpires 2030-01-31T24:00:00Z\n", ManifestError::BadExpiry, 3},
        {"no final line feed", kHead + good.substr(0, good.size() - 1), ManifestError::BadLine, 4},
        {"unknown line", kHead + good + "note hello\n", ManifestError::BadLine, 5},
        {"empty line", kHead + "\n", ManifestError::BadLine, 4},
        {"short digest", kHead + "file " + kDigest.substr(1) + " 12 Game\\a\n", ManifestError::BadLine, 4},
        {"upper-case digest", kHead + "file " + std::string(64, 'A') + " 12 Game\\a\n", ManifestError::BadLine, 4},
        {"size beyond 32 bits", kHead + "file " + kDigest + " 4294967296 Game\\a\n", ManifestError::BadLine, 4},
        {"negative size", kHead + "file " + kDigest + " -1 Game\\a\n", ManifestError::BadLine, 4},
        {"two spaces", kHead + "file " + kDigest + "  12 Game\\a\n", ManifestError::BadLine, 4},
        {"no path", kHead + "file " + kDigest + " 12\n", ManifestError::BadLine, 4},
        {"empty path", kHead + "file " + kDigest + " 12 \n", ManifestError::BadPath, 4},
        {"parent folder", kHead + "file " + kDigest + " 12 Game\\..\\a\n", ManifestError::BadPath, 4},
        {"absolute", kHead + "file " + kDigest + " 12 \\etc\\passwd\n", ManifestError::BadPath, 4},
        {"slash", kHead + "file " + kDigest + " 12 Game/a\n", ManifestError::BadPath, 4},
        {"carriage return in the path", kHead + "file " + kDigest + " 12 Game\\a\r\n", ManifestError::BadPath, 4},
        {"not UTF-8", kHead + "file " + kDigest + " 12 Game\\\xff\n", ManifestError::BadPath, 4},
        {"100 units", kHead + "file " + kDigest + " 12 " + std::string(100, 'x') + "\n", ManifestError::BadPath, 4},
        {"a path twice", kHead + good + good, ManifestError::DuplicatePath, 5},
        {"too large", std::string(kMaxManifestSize + 1, 'x'), ManifestError::TooLarge, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ManifestParse parsed = ParseManifest(c.text);
        // Some rows have good lines before the damage, such as the path given twice; none may come
        // back as a partial manifest.
        EXPECT_FALSE(parsed.manifest);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.line, c.line);
    }
}

TEST(ManifestTest, UtcTimes) {
    const struct {
        const char* text;
        std::int64_t seconds;
    } valid[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2000-02-29T12:34:56Z", 951827696},
        {"2024-01-01T00:00:00Z", 1704067200},
        {"9999-12-31T23:59:59Z", 253402300799},
    };
    for (const auto& c : valid) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseUtcTime(c.text), c.seconds);
        EXPECT_EQ(FormatUtcTime(c.seconds), c.text);
    }
    // 2100 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 in the table
    // above.
    for (const char* text : {"1969-12-31T23:59:59Z", "2100-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                             "2024-01-01T00:60:00Z", "2024-01-01t00:00:00z", "2024-1-01T00:00:00Z", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseUtcTime(text));
    }
    // -1 would be 1969-12-31T23:59:59Z, the first text refused above, so both directions stop at
    // 1970.
    EXPECT_FALSE(FormatUtcTime(-1));
}

}  // namespace
}  // namespace zarn
