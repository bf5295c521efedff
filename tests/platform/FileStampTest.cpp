// A file's stamp: what it says about a regular file, that a rewrite of the
// same size moves it, and that folders and missing files have none.
#include "platform/FileStamp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"

namespace zarn {
namespace {

TEST(FileStampTest, RegularFilesOnlyAndARewriteMovesTheStamp) {
    test::TempDir dir;
    const auto file = dir.Write("Game/a.dat", "12345");
    const auto first = platform::StampOf(file.string());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 5u);
    EXPECT_GT(first->modifiedNs, 0);
    EXPECT_GT(first->changedNs, 0);
    EXPECT_EQ(platform::StampOf(file.string()), first);

    // Same size, and the modification time put back: the change time (or the
    // file number, for a replaced file) still tells.
    const auto written = std::filesystem::last_write_time(file);
    std::filesystem::remove(file);
    dir.Write("Game/a.dat", "54321");
    std::filesystem::last_write_time(file, written);
    const auto second = platform::StampOf(file.string());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size, 5u);
    EXPECT_NE(second, first);

    EXPECT_FALSE(platform::StampOf((dir.Path() / "Game").string()));
    EXPECT_FALSE(platform::StampOf((dir.Path() / "Game/missing").string()));
}

}  // namespace
}  // namespace zarn
