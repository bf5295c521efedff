// The digest cache text: what is put reads back, a different stamp finds
// nothing, and damage empties the cache instead of vouching for anything.
#include "update/DigestCache.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(DigestCacheTest, StampsMustMatchExactlyAndDamageEmptiesTheCache) {
    DigestCache cache;
    // The two times differ from each other and have digits down to the nanosecond, so rounding or
    // swapping them in the text would show.
    const platform::FileStamp stamp{1234, 1700000000123456789, 1700000000223456789, 42, 7};
    Sha256Digest digest{};
    digest.fill(0xab);
    // The space in the name checks that a path is not cut at a blank when it is read back.
    cache.Put("Game\\data\\a b.dat", stamp, digest);
    cache.Put("Game\\KoltGame.exe", {0, 1, 2, 3, 4}, {});

    DigestCache read;
    read.Parse(cache.Text());
    EXPECT_EQ(read.Find("Game\\data\\a b.dat", stamp), digest);
    EXPECT_EQ(read.Text(), cache.Text());
    // Each stamp changes one field by one, so a field left out of the comparison fails its own
    // case.
    for (const platform::FileStamp other : {platform::FileStamp{1235, stamp.modifiedNs, stamp.changedNs, 42, 7},
                                            platform::FileStamp{1234, stamp.modifiedNs + 1, stamp.changedNs, 42, 7},
                                            platform::FileStamp{1234, stamp.modifiedNs, stamp.changedNs + 1, 42, 7},
                                            platform::FileStamp{1234, stamp.modifiedNs, stamp.changedNs, 43, 7},
                                            platform::FileStamp{1234, stamp.modifiedNs, stamp.changedNs, 42, 8}})
        EXPECT_FALSE(read.Find("Game\\data\\a b.dat", other));
    EXPECT_FALSE(read.Find("Game\\data\\other", stamp));

    for (const std::string& damaged :
         {cache.Text() + "garbage\n", cache.Text().substr(0, cache.Text().size() - 1), "zz" + cache.Text().substr(2)}) {
        // The first round parses over a cache that still holds the valid entries, so a failed
        // parse must also drop what was there. The appended garbage leaves the original lines
        // whole, yet none of them may be kept.
        read.Parse(damaged);
        EXPECT_FALSE(read.Find("Game\\data\\a b.dat", stamp)) << damaged;
    }
}

}  // namespace
}  // namespace zarn
