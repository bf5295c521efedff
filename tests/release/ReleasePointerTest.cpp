// The release pointer: what is written reads back the same, and every kind of
// damage is refused with its reason.
#include "release/ReleasePointer.h"

#include "release/ReleaseIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

// Checks the pointer's text form in both directions: WriteReleasePointer must produce exact text
// that ParseReleasePointer turns back into the same value, and must refuse values outside the
// limits. The damage test joins four valid lines in their fixed order, replaces or drops one, and
// expects the error that belongs to the first line that fails.
const std::string kDigest(64, 'c');

TEST(ReleasePointerTest, WrittenPointerReadsBackTheSame) {
    ReleasePointer pointer;
    // Each number is at its upper limit: the largest 64-bit value, the last second of the year
    // 9999, and the largest index size, which is written as 67108864.
    pointer.release = 18446744073709551615ull;
    pointer.expires = 253402300799;
    pointer.index.fill(0xc3);
    pointer.indexSize = kMaxIndexSize;
    const auto text = WriteReleasePointer(pointer);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "zarn-release 1\nrelease 18446744073709551615\nexpires 9999-12-31T23:59:59Z\nindex " +
                         Sha256Hex(pointer.index) + " 67108864\n");
    EXPECT_EQ(ParseReleasePointer(*text).pointer, pointer);

    // Each refused field is set back to a valid value before the next one is broken, so every
    // refusal has a single cause.
    pointer.release = 0;
    EXPECT_FALSE(WriteReleasePointer(pointer));
    pointer.release = 1;
    pointer.indexSize = 0;
    EXPECT_FALSE(WriteReleasePointer(pointer));
    pointer.indexSize = 1;
    // One second past the limit is the start of the year 10000, which no longer fits a four-digit
    // year.
    pointer.expires = 253402300800;
    EXPECT_FALSE(WriteReleasePointer(pointer));
}

TEST(ReleasePointerTest, DamageIsRefusedWithItsReason) {
    const std::string head = "zarn-release 1\n";
    const std::string release = "release 3\n";
    const std::string expires = "expires 2030-01-31T00:00:00Z\n";
    const std::string index = "index " + kDigest + " 300\n";
    // The four lines together must be valid, so that each case below fails through its own change.
    ASSERT_TRUE(ParseReleasePointer(head + release + expires + index).pointer);
    struct Case {
        const char* what;
        std::string text;
        PointerError error;
    };
    // Lines are expected by position, so swapped lines give BadRelease: the expiry stands where
    // the release is due. The numeric cases go one past the limits, 18446744073709551616 for the
    // release and 67108865 for the index size. The last case has trailing data too, but reports
    // TooLarge, so the size is checked first.
    const Case cases[] = {
        {"empty", "", PointerError::BadHeader},
        {"a manifest", "zarn-manifest 1\n" + release + expires, PointerError::BadHeader},
        {"other version", "zarn-release 2\n" + release + expires + index, PointerError::BadHeader},
        {"release 0", head + "release 0\n" + expires + index, PointerError::BadRelease},
        {"release with a sign", head + "release +3\n" + expires + index, PointerError::BadRelease},
        {"release too large", head + "release 18446744073709551616\n" + expires + index, PointerError::BadRelease},
        {"lines swapped", head + expires + release + index, PointerError::BadRelease},
        {"no expiry", head + release + index, PointerError::BadExpiry},
        {"local time", head + release + "expires 2030-01-31T00:00:00\n" + index, PointerError::BadExpiry},
        {"no index", head + release + expires, PointerError::BadIndex},
        {"index without size", head + release + expires + "index " + kDigest + "\n", PointerError::BadIndex},
        {"empty index", head + release + expires + "index " + kDigest + " 0\n", PointerError::BadIndex},
        {"index too large", head + release + expires + "index " + kDigest + " 67108865\n", PointerError::BadIndex},
        {"short digest", head + release + expires + "index " + kDigest.substr(1) + " 300\n", PointerError::BadIndex},
        {"no final line feed", head + release + expires + index.substr(0, index.size() - 1), PointerError::BadIndex},
        {"carriage returns", "zarn-release 1\r\n" + release + expires + index, PointerError::BadHeader},
        {"a line more", head + release + expires + index + "\n", PointerError::TrailingData},
        {"too large", head + release + expires + index + std::string(kMaxPointerSize, ' '), PointerError::TooLarge},
    };
    // The checks do not stop the loop, so one run reports every failing case, named by its text.
    for (const Case& c : cases) {
        const PointerParse parsed = ParseReleasePointer(c.text);
        EXPECT_FALSE(parsed.pointer) << c.what;
        EXPECT_EQ(parsed.error, c.error) << c.what;
    }
}

}  // namespace
}  // namespace zarn
