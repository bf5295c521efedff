// The release index: what is written reads back the same, and every kind of
// damage is refused with its reason and line.
#include "release/ReleaseIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// Builds release indexes as structures or as text and passes them through WriteReleaseIndex and
// ParseReleaseIndex. File, Chunk and Pack fill in the fields that depend on each other, so a test
// states only what matters to it and then spoils a field where it wants a refusal. Structures go
// through the writer, and back through the parser in the round trip; the damage table starts from
// a valid text instead and edits its lines. No data is hashed or compressed here: digests are one
// repeated byte or hex digit and serve as names.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// Sums the chunk sizes into the file's size, so the result adds up until a test changes it.
// SetPath has to succeed even for Game\..\a, which a later test passes in; refusing such a path is
// then the writer's task. byteSum is left at its default for the test to set.
IndexedFile File(std::u16string_view path, std::vector<IndexedChunk> chunks) {
    IndexedFile file;
    EXPECT_TRUE(SetPath(file.path, path));
    for (const IndexedChunk& chunk : chunks) file.size += chunk.size;
    // The digest is the low byte of the size, repeated: 33554439 bytes give 7, and empty files
    // share the digest of zeros.
    file.sha256.fill(static_cast<std::uint8_t>(file.size));
    file.chunks = std::move(chunks);
    return file;
}

// The stored size is derived as size / 2 + 1, which is never zero: 5 gives 3, 7 gives 4, 10 gives
// 6 and 16 MiB gives 8388609. Offsets in the tests are worked out from these values. Chunks with
// the same fill count as the same chunk, so they must also agree in size and place.
IndexedChunk Chunk(std::uint32_t size, std::uint8_t fill, std::uint32_t pack = 0, std::uint64_t offset = 0) {
    IndexedChunk chunk{{}, size, size / 2 + 1, pack, offset};
    chunk.sha256.fill(fill);
    return chunk;
}

// Two packs with the same fill have the same digest, which the index refuses as a pack named
// twice.
IndexedPack Pack(std::uint64_t size, std::uint8_t fill) {
    IndexedPack pack{{}, size};
    pack.sha256.fill(fill);
    return pack;
}

TEST(ReleaseIndexTest, WrittenIndexReadsBackTheSame) {
    ReleaseIndex index;
    // The second pack has the largest size allowed, 2^40 bytes; the parser test below refuses one
    // byte more. Its one chunk is stored at 2^40 - 8388609 with 8388609 bytes and so ends exactly
    // at the pack's end.
    index.packs = {Pack(16 * 1024 * 1024 + 5, 9), Pack(std::uint64_t{1} << 40, 8)};
    // A chunk named twice (here in two files) has one place.
    index.files = {File(u"Game\\KoltGame.exe",
                        {Chunk(16 * 1024 * 1024, 1), Chunk(16 * 1024 * 1024, 3, 1, (std::uint64_t{1} << 40) - 8388609),
                         Chunk(7, 2, 0, 8388609)}),
                   File(u"Game\\data\\ä", {Chunk(16 * 1024 * 1024, 1)}), File(u"Game\\data\\пустой файл.dat", {})};
    index.files[0].byteSum = 4294967295;  // the largest, which a 32 MiB file can reach
    index.files[1].byteSum = 255;
    index.files[2].sha256.fill(0xfe);
    const auto text = WriteReleaseIndex(index);
    ASSERT_TRUE(text);
    EXPECT_TRUE(
        text->starts_with("zarn-index 2\npack " + Sha256Hex(index.packs[0].sha256) + " 16777221\npack " +
                          Sha256Hex(index.packs[1].sha256) + " 1099511627776\nfile " +
                          Sha256Hex(index.files[0].sha256) + " 33554439 4294967295 3 "));
    // The fields after the digest are plain size 7, stored size 4, pack 0 and offset 8388609,
    // right behind the first chunk's 8388609 stored bytes.
    EXPECT_NE(text->find("\nchunk " + Sha256Hex(index.files[0].chunks[2].sha256) + " 7 4 0 8388609\n"),
              std::string::npos);
    const IndexParse parsed = ParseReleaseIndex(*text);
    ASSERT_EQ(parsed.error, IndexError::None) << parsed.line;
    EXPECT_EQ(*parsed.index, index);
    // The header line alone is a complete index, with no packs and no files.
    EXPECT_EQ(ParseReleaseIndex("zarn-index 2\n").index, ReleaseIndex{});
}

TEST(ReleaseIndexTest, PacksAreNumberedInTheirOrderOfUse) {
    ReleaseIndex index;
    index.packs = {Pack(100, 1), Pack(100, 2), Pack(100, 3)};
    // A chunk of 10 bytes is stored in 6, so the one in Game\b at offset 6 follows directly on the
    // first chunk in pack 2.
    index.files = {File(u"Game\\a", {Chunk(10, 1, 2, 0), Chunk(10, 2, 0, 0)}), File(u"Game\\b", {Chunk(10, 3, 2, 6)})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "pack 2 used first, pack 1 not at all";
    // Packs are renumbered by first use over files and chunks: old 2 becomes 0, old 0 becomes 1,
    // and old 1 is dropped because no chunk names it. The chunks' pack numbers have to change
    // along with the list, or they would point at other packs.
    NumberPacksByUse(index);
    EXPECT_EQ(index.packs, (std::vector<IndexedPack>{Pack(100, 3), Pack(100, 1)}));
    EXPECT_EQ(index.files[0].chunks[0].pack, 0u);
    EXPECT_EQ(index.files[0].chunks[1].pack, 1u);
    EXPECT_EQ(index.files[1].chunks[0].pack, 0u);
    EXPECT_TRUE(WriteReleaseIndex(index));
}

TEST(ReleaseIndexTest, WriterRefusesWhatCannotBeReadBack) {
    ReleaseIndex index;
    index.packs = {Pack(100, 7)};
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
    // Five bytes can sum to at most 5 * 255 = 1275, so 1276 is the first impossible value.
    index.files[0].byteSum = 5 * 255 + 1;
    EXPECT_FALSE(WriteReleaseIndex(index)) << "byte sum above 255 a byte";
    // The chunk takes 3 stored bytes, so at offset 98 it would end at 101 in a pack of 100.
    index.files = {File(u"Game\\a", {Chunk(5, 1, 0, 98)})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "beyond the end of its pack";
    index.files = {File(u"Game\\a", {Chunk(5, 1, 1)})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "no such pack";
    // Both chunks carry digest 1 but lie at offsets 0 and 3; a digest must lead to a single place.
    index.files = {File(u"Game\\a", {Chunk(5, 1)}), File(u"Game\\b", {Chunk(5, 1, 0, 3)})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "one chunk in two places";
    index.files = {File(u"Game\\a", {})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "a pack no chunk uses";
    index.packs = {Pack(100, 7), Pack(100, 7)};
    index.files = {File(u"Game\\a", {Chunk(5, 1), Chunk(5, 2, 1)})};
    EXPECT_FALSE(WriteReleaseIndex(index)) << "a pack named twice";
    // Differs from the refused index above only in the second pack's digest, so the acceptance
    // shows that the repeated digest was the reason.
    index.packs = {Pack(100, 7), Pack(100, 8)};
    EXPECT_TRUE(WriteReleaseIndex(index));
}

TEST(ReleaseIndexTest, DamageIsRefusedWithItsReasonAndLine) {
    // Line 2 is the pack, line 3 the file, lines 4 and 5 its chunks.
    const std::string head = "zarn-index 2\npack " + kA + " 12\n";
    // Size 12 is the chunks' 5 + 7, and 40 is the byte sum. The stored sizes 3 and 9 fill the
    // pack's 12 bytes exactly, so moving the second chunk from offset 3 to 4 is enough to pass its
    // end.
    const std::string file = "file " + kA + " 12 40 2 Game\\a.dat\n";
    const std::string chunk1 = "chunk " + kB + " 5 3 0 0\n";
    const std::string chunk2 = "chunk " + kA + " 7 9 0 3\n";
    const std::string chunks = chunk1 + chunk2;
    // The undamaged text has to parse first, otherwise the refusals below would prove nothing
    // about the damage.
    ASSERT_TRUE(ParseReleaseIndex(head + file + chunks).index);
    // 12 * 255 = 3060 is the highest byte sum for this file; the table refuses 3061.
    ASSERT_TRUE(ParseReleaseIndex(head + "file " + kA + " 12 3060 2 Game\\a.dat\n" + chunks).index) << "255 a byte";
    // Without a pack no chunk can be stored: only empty files.
    const std::string bare = "zarn-index 2\n";
    struct Case {
        const char* what;
        std::string text;
        IndexError error;
        // Counted from 1, and not always where the fault comes to light: sizes that do not add up
        // are reported at the file's line, an unused pack at its own line, and a missing chunk at
        // the line where it should stand.
        std::size_t line;
    };
    // The offset 18446744073709551615 is there for overflow: adding the stored size 9 in 64 bits
    // wraps round to 8, which would seem to fit a pack of 12. A line beyond the announced chunk
    // count is read as a file line, hence BadFileLine for the extra chunk and the late pack.
    const Case cases[] = {
        {"no header", file + chunks, IndexError::BadHeader, 1},
        {"other version", "zarn-index 1\n" + file + "chunk " + kB + " 5 3\nchunk " + kA + " 7 9\n",
         IndexError::BadHeader, 1},
        {"header without line feed", "zarn-index 2", IndexError::BadHeader, 1},
        {"no final line feed", head + file + chunks.substr(0, chunks.size() - 1), IndexError::BadChunkLine, 5},
        {"a chunk line missing", head + file + chunk1, IndexError::BadChunkLine, 5},
        {"a chunk too many", head + file + chunks + "chunk " + kA + " 1 1 0 0\n", IndexError::BadFileLine, 6},
        {"upper-case digest", head + "file " + std::string(64, 'A') + " 12 40 2 Game\\a.dat\n" + chunks,
         IndexError::BadFileLine, 3},
        {"leading zero", head + "file " + kA + " 012 40 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 3},
        {"two spaces", head + "file " + kA + "  12 40 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 3},
        {"file above 2 GiB", head + "file " + kA + " 2147483648 0 1 Game\\a.dat\nchunk " + kA + " 16777216 9 0 0\n",
         IndexError::BadFileLine, 3},
        {"no byte sum", head + "file " + kA + " 12 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 3},
        {"byte sum with a leading zero", head + "file " + kA + " 12 040 2 Game\\a.dat\n" + chunks,
         IndexError::BadFileLine, 3},
        {"byte sum above 32 bits", bare + "file " + kA + " 2147483647 4294967296 1 Game\\a.dat\n",
         IndexError::BadFileLine, 2},
        {"byte sum above 255 a byte", head + "file " + kA + " 12 3061 2 Game\\a.dat\n" + chunks,
         IndexError::BadFileLine, 3},
        {"empty file with a byte sum", bare + "file " + kA + " 0 1 0 Game\\a\n", IndexError::BadFileLine, 2},
        {"more chunks than bytes", head + "file " + kA + " 1 0 2 Game\\a.dat\n" + chunks, IndexError::BadFileLine, 3},
        {"sizes do not add up", head + "file " + kA + " 13 40 2 Game\\a.dat\n" + chunks, IndexError::SizeMismatch, 3},
        {"empty chunk", head + file + "chunk " + kB + " 0 3 0 0\n" + "chunk " + kA + " 12 9 0 3\n",
         IndexError::BadChunkLine, 4},
        {"chunk above the maximum",
         "zarn-index 2\npack " + kA + " 99\nfile " + kA + " 16777217 0 1 Game\\a.dat\nchunk " + kA + " 16777217 9 0 0\n",
         IndexError::BadChunkLine, 4},
        {"empty stored chunk", head + file + "chunk " + kB + " 5 0 0 0\n" + chunk2, IndexError::BadChunkLine, 4},
        {"no pack field", head + file + "chunk " + kB + " 5 3\n" + chunk2, IndexError::BadChunkLine, 4},
        {"trailing field", head + file + "chunk " + kB + " 5 3 0 0 1\n" + chunk2, IndexError::BadChunkLine, 4},
        {"carriage return", head + file + "chunk " + kB + " 5 3 0 0\r\n" + chunk2, IndexError::BadChunkLine, 4},
        {"no such pack", head + file + "chunk " + kB + " 5 3 1 0\n" + chunk2, IndexError::BadChunkLine, 4},
        {"beyond its pack's end", head + file + chunk1 + "chunk " + kA + " 7 9 0 4\n", IndexError::BadChunkLine, 5},
        {"offset beyond its pack", head + file + chunk1 + "chunk " + kA + " 7 9 0 18446744073709551615\n",
         IndexError::BadChunkLine, 5},
        {"one chunk in two places", head + file + chunk1 + "chunk " + kB + " 5 3 0 3\n", IndexError::BadChunkLine, 5},
        {"one chunk in two sizes", head + file + chunk1 + "chunk " + kB + " 7 3 0 0\n", IndexError::BadChunkLine, 5},
        {"packs out of their order of use", head + "pack " + kB + " 12\n" + file + "chunk " + kB + " 5 3 1 0\n" + chunk2,
         IndexError::BadChunkLine, 5},
        {"a pack no chunk uses", head + "pack " + kB + " 12\n" + file + chunks, IndexError::BadPackLine, 3},
        {"a pack named twice", head + "pack " + kA + " 12\n" + file + chunks, IndexError::BadPackLine, 3},
        {"an empty pack", "zarn-index 2\npack " + kA + " 0\n", IndexError::BadPackLine, 2},
        {"a pack too large", "zarn-index 2\npack " + kA + " 1099511627777\n", IndexError::BadPackLine, 2},
        {"a pack line after a file", head + file + chunks + "pack " + kB + " 12\n", IndexError::BadFileLine, 6},
        {"parent folder", bare + "file " + kA + " 0 0 0 Game\\..\\a\n", IndexError::BadPath, 2},
        {"slash", bare + "file " + kA + " 0 0 0 Game/a\n", IndexError::BadPath, 2},
        {"path too long", bare + "file " + kA + " 0 0 0 " + std::string(100, 'x') + "\n", IndexError::BadPath, 2},
        {"not UTF-8", bare + "file " + kA + " 0 0 0 Game\\\xff\n", IndexError::BadPath, 2},
        {"no path", bare + "file " + kA + " 0 0 0 \n", IndexError::BadPath, 2},
        {"twice", bare + "file " + kA + " 0 0 0 Game\\a\nfile " + kA + " 0 0 0 Game\\a\n", IndexError::DuplicatePath,
         3},
        {"twice but for case", bare + "file " + kA + " 0 0 0 Game\\A\nfile " + kA + " 0 0 0 Game\\a\n",
         IndexError::DuplicatePath, 3},
        {"out of order", bare + "file " + kA + " 0 0 0 Game\\b\nfile " + kA + " 0 0 0 Game\\a\n",
         IndexError::OutOfOrder, 3},
    };
    for (const Case& c : cases) {
        const IndexParse parsed = ParseReleaseIndex(c.text);
        EXPECT_FALSE(parsed.index) << c.what;
        EXPECT_EQ(parsed.error, c.error) << c.what;
        EXPECT_EQ(parsed.line, c.line) << c.what;
    }
    // A text of line feeds has no valid header either, so TooLarge shows that the size is checked
    // before the content.
    EXPECT_EQ(ParseReleaseIndex(std::string(kMaxIndexSize + 1, '\n')).error, IndexError::TooLarge);
}

}  // namespace
}  // namespace zarn
