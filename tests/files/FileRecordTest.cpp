/*
 * Pins down the fixed-size record that describes one file, both as a struct and as bytes on the
 * wire. The path takes 100 UTF-16 units, or 200 bytes, followed by the size and the byte sum in
 * four bytes each. The tests go through SetPath, the encoder and the decoder, then compare paths,
 * with the zero terminator deciding which units count.
 */
#include "files/FileRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace zarn {
namespace {

TEST(FileRecord, WireFormIsLittleEndianWithZeroedTail) {
    FileRecord record;
    ASSERT_TRUE(SetPath(record.path, u"Game\\\u0436.dat"));
    record.size = 0x01020304;
    record.byteSum = 0xa0b0c0d0;
    std::array<std::uint8_t, kFileRecordSize> wire{};
    // A non-zero fill exposes any byte the encoder fails to write; with zeros the tail check below
    // would pass regardless.
    wire.fill(0xee);
    EncodeFileRecord(record, wire);

    EXPECT_EQ(wire[0], 'G');
    EXPECT_EQ(wire[1], 0);
    EXPECT_EQ(wire[10], 0x36);  // U+0436, low byte first
    EXPECT_EQ(wire[11], 0x04);
    // The path has 10 units, so its text ends at byte 20.
    for (std::size_t i = 2 * 10; i < 200; ++i) ASSERT_EQ(wire[i], 0) << "byte " << i;
    EXPECT_EQ((std::array<std::uint8_t, 8>{wire[200], wire[201], wire[202], wire[203], wire[204], wire[205], wire[206],
                                           wire[207]}),
              (std::array<std::uint8_t, 8>{4, 3, 2, 1, 0xd0, 0xc0, 0xb0, 0xa0}));

    const FileRecord back = DecodeFileRecord(wire);
    EXPECT_TRUE(SamePath(back.path, record.path));
    EXPECT_EQ(back.size, record.size);
    EXPECT_EQ(back.byteSum, record.byteSum);
}

TEST(FileRecord, DecodeIgnoresUnitsAfterTheTerminator) {
    std::array<std::uint8_t, kFileRecordSize> wire{};
    wire[0] = 'a';
    wire[4] = 'z';  // after the zero unit at index 1
    const FileRecord record = DecodeFileRecord(wire);
    EXPECT_EQ(PathView(record.path), u"a");
    // The decoder clears the leftover unit itself, so it is not merely hidden by PathView.
    EXPECT_EQ(record.path[2], u'\0');
}

TEST(FileRecord, PathOf99UnitsFitsAnd100DoNot) {
    PathField field{};
    const std::u16string fits(kMaxPathUnits, u'x');
    ASSERT_TRUE(SetPath(field, fits));
    EXPECT_EQ(PathView(field), fits);
    EXPECT_EQ(field[99], u'\0');
    EXPECT_FALSE(SetPath(field, std::u16string(kPathUnits, u'y')));
    EXPECT_EQ(PathView(field), fits) << "a refused path leaves the field as it was";
    // The explicit length 3 keeps the inner zero in the string; without it the literal would end
    // after "a" and be a valid path.
    EXPECT_FALSE(SetPath(field, std::u16string(u"a\0b", 3)));
}

TEST(FileRecord, SamePathIsExactUpToTheTerminator) {
    PathField a{}, b{};
    SetPath(a, u"Game\\A.dat");
    SetPath(b, u"Game\\a.dat");
    EXPECT_FALSE(SamePath(a, b)) << "letter case counts";
    SetPath(b, u"Game\\A.dat");
    b[20] = u'q';  // garbage after the terminator does not count
    EXPECT_TRUE(SamePath(a, b));
    PathField full{};
    full.fill(u'x');  // no terminator: all 100 units compare
    PathField other = full;
    EXPECT_TRUE(SamePath(full, other));
    other[99] = u'y';
    EXPECT_FALSE(SamePath(full, other));
}

}  // namespace
}  // namespace zarn
