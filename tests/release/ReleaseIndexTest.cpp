// The release index: what is written reads back the same, and every kind of
// damage is refused with its reason and line.
#include "release/ReleaseIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// Exercises the index writer and parser against each other and against hand-written text. The two
// helpers build files that agree with themselves, so a test breaks one rule at a time by changing
// a single field. The first test sends an index through WriteReleaseIndex and back through
// ParseReleaseIndex, the second expects the writer to return nothing, and the third feeds damaged
// text to the parser and checks reason and line. These two constants stand in for digests in that
// text: 64 lower-case hex digits, the form the parser accepts.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// The size is added up from the chunks before they are moved into the file, so the two agree until
// a test changes one. The digest is just the low byte of the size repeated, as the index code is
// not given the content to compare it with.
IndexedFile File(std::u16string_view path, std::vector<IndexedChunk> chunks) {
    IndexedFile file;
    EXPECT_TRUE(SetPath(file.path, path));
    for (const IndexedChunk& chunk : chunks) file.size += chunk.size;
    file.sha256.fill(static_cast<std::uint8_t>(file.size));
    file.chunks = std::move(chunks);
    return file;
}

// The stored size is derived as half the size plus one, so it is never 0, which the writer
// refuses: size 5 gives 3, size 1 gives 1.
IndexedChunk Chunk(std::uint32_t size, std::uint8_t fill) {
    IndexedChunk chunk{{}, size, size / 2 + 1};
    chunk.sha256.fill(fill);
    return chunk;
}

TEST(ReleaseIndexTest, WrittenIndexReadsBackTheSame) {
    ReleaseIndex index;
    // The files must already be in index order, which compares letters as written: 'K' (75) comes
    // before 'd' (100), although ignoring case would put data first. The list also covers a file
    // of several chunks, names outside ASCII, a space in a name and a file with no chunks.
    index.files = {File(u"Game\\KoltGame.exe", {Chunk(16 * 1024 * 1024, 1), Chunk(16 * 1024 * 1024, 3), Chunk(7, 2)}),
                   File(u"Game\\data\\ä", {Chunk(1, 1)}), File(u"Game\\data\\пустой файл.dat", {})};
    index.files[0].byteSum = 4294967295;  // the largest, which a 32 MiB file can reach
    // One byte of value 255, exactly the highest sum a one-byte file may have.
    index.files[1].byteSum = 255;
    index.files[2].sha256.fill(0xfe);
    const auto text = WriteReleaseIndex(index);
    ASSERT_TRUE(text);
    // The size is 2 * 16777216 + 7 = 33554439, followed by the byte sum, the chunk count and then
    // the path.
    EXPECT_TRUE(
        text->starts_with("zarn-index 1\nfile " + Sha256Hex(index.files[0].sha256) + " 33554439 4294967295 3 "));
    const IndexParse parsed = ParseReleaseIndex(*text);
    ASSERT_EQ(parsed.error, IndexError::None) << parsed.line;
    EXPECT_EQ(*parsed.index, index);
    // An index without files is valid and consists of the header line alone.
    EXPECT_EQ(ParseReleaseIndex("zarn-index 1\n").index, ReleaseIndex{});
}

TEST(ReleaseIndexTest, WriterRefusesWhatCannotBeReadBack) {
    ReleaseIndex index;
    // The list is built anew for each case, so no earlier damage can be the cause of a later
    // refusal.
    index.files = {File(u"Game\\b", {}), File(u"Game\\a", {})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "out of order";
    index.files = {File(u"Game\\A", {}), File(u"Game\\a", {})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "equal but for case";
    index.files = {File(u"Game\\..\\a", {})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "unsafe path";
    index.files = {File(u"Game\\a", {Chunk(5, 1)})};
    index.files[0].size = 6;
    EXPECT_FALSE(WriteReleaseIndex(index)) << "chunks do not add up";
    index.files = {File(u"Game\\a", {Chunk(5, 1)})};
    index.files[0].chunks[0].stored = 0;
    EXPECT_FALSE(WriteReleaseIndex(index)) << "empty stored chunk";
    index.files = {File(u"Game\\a", {Chunk(5, 1)})};
    // Five bytes can add up to at most 5 * 255 = 1275, so 1276 is impossible.
    index.files[0].byteSum = 5 * 255 + 1;
    EXPECT_FALSE(WriteReleaseIndex(index)) << "byte sum above 255 a byte";
}

TEST(ReleaseIndexTest, DamageIsRefusedWithItsReasonAndLine) {
    const std::string head = "zarn-index 1\n";
    const std::string file = "file " + kA + " 12 40 2 Game\\a.dat\n";
    const std::string chunks = "chunk " + kB + " 5 3\nchunk " + kA + " 7 9\n";
    // The undamaged text must parse, or the refusals below would prove nothing. The next check
    // takes the byte sum to its limit, 12 * 255 = 3060; the table has 3061.
    ASSERT_TRUE(ParseReleaseIndex(head + file + chunks).index);
    ASSERT_TRUE(ParseReleaseIndex(head + "file " + kA + " 12 3060 2 Game\\a.dat\n" + chunks).index) << "255 a byte";
    struct Case {
        const char* what;
        std::string text;
        IndexError error;
        std::size_t line;
    };
    // A missing chunk is reported at the line where it was due, but sizes that do not add up are
    // reported at the file's line. Both chunk lines are 75 characters long, so half of the text is
    // exactly the first line. The byte sum above 32 bits goes with the largest file size allowed,
    // so the limit of 255 a byte is not what refuses it.
    const Case cases[] = {
        {"no header", file + chunks, IndexError::BadHeader, 1},
        {"other version", "zarn-index 2\n" + file + chunks, IndexError::BadHeader, 1},
        {"header without line feed", "zarn-index 1", IndexError::BadHeader, 1},
        {"no final line feed", head + file + chunks.substr(0, chunks.size() - 1), IndexError::BadChunkLine, 4},
        {"a chunk line missing", head + file + chunks.substr(0, chunks.size() / 2), IndexError::BadChunkLine, 4},
        {"a chunk too many", head + file + chunks + "chunk " + kA + " 1 1\n", IndexError::BadFileLine, 5},
        {"upper-case digest", head + "file " + std::string(64, 'A') + " 12 40 2 Game\\a.dat\n" + chunks,
         IndexError::BadFileLine, 2},
        {"leading zero", head + "file " + kA + " 012 40 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 2},
        {"two spaces", head + "file " + kA + "  12 40 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 2},
        {"file above 2 GiB", head + "file " + kA + " 2147483648 0 1 Game\\a.dat\nchunk " + kA + " 16777216 9\n",
         IndexError::BadFileLine, 2},
        {"no byte sum", head + "file " + kA + " 12 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 2},
        {"byte sum with a leading zero", head + "file " + kA + " 12 040 2 Game\\a.dat\n" + chunks,
         IndexError::BadFileLine, 2},
        {"byte sum above 32 bits", head + "file " + kA + " 2147483647 4294967296 1 Game\\a.dat\n",
         IndexError::BadFileLine, 2},
        {"byte sum above 255 a byte", head + "file " + kA + " 12 3061 2 Game\\a.dat\n" + chunks,
         IndexError::BadFileLine, 2},
        {"empty file with a byte sum", head + "file " + kA + " 0 1 0 Game\\a\n", IndexError::BadFileLine, 2},
        {"more chunks than bytes", head + "file " + kA + " 1 0 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 2},
        {"sizes do not add up", head + "file " + kA + " 13 40 2 Game\\a.dat\n" + chunks, IndexError::SizeMismatch, 2},
        {"empty chunk", head + file + "chunk " + kB + " 0 3\n" + "chunk " + kA + " 12 9\n", IndexError::BadChunkLine,
         3},
        {"chunk above the maximum", head + "file " + kA + " 16777217 0 1 Game\\a.dat\nchunk " + kA + " 16777217 9\n",
         IndexError::BadChunkLine, 3},
        {"empty stored chunk", head + file + "chunk " + kB + " 5 0\n" + "chunk " + kA + " 7 9\n",
         IndexError::BadChunkLine, 3},
        {"trailing field", head + file + "chunk " + kB + " 5 3 1\n" + "chunk " + kA + " 7 9\n",
         IndexError::BadChunkLine, 3},
        {"carriage return", head + file + "chunk " + kB + " 5 3\r\n" + "chunk " + kA + " 7 9\n",
         IndexError::BadChunkLine, 3},
        {"parent folder", head + "file " + kA + " 0 0 0 Game\\..\\a\n", IndexError::BadPath, 2},
        {"slash", head + "file " + kA + " 0 0 0 Game/a\n", IndexError::BadPath, 2},
        {"path too long", head + "file " + kA + " 0 0 0 " + std::string(100, 'x') + "\n", IndexError::BadPath, 2},
        {"not UTF-8", head + "file " + kA + " 0 0 0 Game\\\xff\n", IndexError::BadPath, 2},
        {"no path", head + "file " + kA + " 0 0 0 \n", IndexError::BadPath, 2},
        {"twice", head + "file " + kA + " 0 0 0 Game\\a\nfile " + kA + " 0 0 0 Game\\a\n", IndexError::DuplicatePath,
         3},
        {"twice but for case", head + "file " + kA + " 0 0 0 Game\\A\nfile " + kA + " 0 0 0 Game\\a\n",
         IndexError::DuplicatePath, 3},
        {"out of order", head + "file " + kA + " 0 0 0 Game\\b\nfile " + kA + " 0 0 0 Game\\a\n",
         IndexError::OutOfOrder, 3},
    };
    for (const Case& c : cases) {
        const IndexParse parsed = ParseReleaseIndex(c.text);
        EXPECT_FALSE(parsed.index) << c.what;
        EXPECT_EQ(parsed.error, c.error) << c.what;
        EXPECT_EQ(parsed.line, c.line) << c.what;
    }
    // These line feeds would also fail as a header, so TooLarge shows that the size is checked
    // before the content.
    EXPECT_EQ(ParseReleaseIndex(std::string(kMaxIndexSize + 1, '\n')).error, IndexError::TooLarge);
}

}  // namespace
}  // namespace zarn
