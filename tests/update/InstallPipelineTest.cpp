// The install thread on its own, over real folders: files land in order, a
// failure stops everything handed over after it, and the waiting data is
// bounded. Run under TSan too: the engine and the install thread meet here.
#include "update/InstallPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "files/ByteSum.h"
#include "files/Sha256.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

struct Packed {
    FileRecord entry;
    std::vector<std::uint8_t> data;
};

Packed Make(std::u16string_view path, const std::string& content, bool corrupt = false) {
    Packed file;
    SetPath(file.entry.path, path);
    file.entry.size = static_cast<std::uint32_t>(content.size());
    file.entry.byteSum = AddBytes(0, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    file.data = test::PackBzip2({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    if (corrupt) file.data[file.data.size() / 2] ^= 0x5a;
    return file;
}

void Hand(InstallPipeline& pipeline, const Packed& file, std::optional<Sha256Digest> expected = std::nullopt) {
    auto copy = std::make_unique<std::uint8_t[]>(file.data.size());
    std::memcpy(copy.get(), file.data.data(), file.data.size());
    pipeline.Hand(file.entry, std::move(copy), static_cast<std::uint32_t>(file.data.size()), expected);
}

Sha256Digest DigestOf(const std::string& content) {
    Sha256 hash;
    hash.Add(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    return *hash.Finish();
}

bool WaitIdle(const InstallPipeline& pipeline) {
    for (int i = 0; i < 20000 && !pipeline.Idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pipeline.Idle();
}

TEST(InstallPipelineTest, InstallsInOrderAndStopsAtTheFirstFailure) {
    test::TempDir dir;
    std::atomic<int> wakes{0};
    InstallPipeline pipeline(dir.Path().string(), [&] { ++wakes; });
    // Above the size that unpacks on the pool.
    const std::string big = test::RandomBytes(600'000, 3);
    const Packed good = Make(u"Game\\b", big);
    Packed bad = good;
    SetPath(bad.entry.path, u"Game\\bad");
    bad.data[bad.data.size() / 2] ^= 0x5a;
    Hand(pipeline, Make(u"Game\\a", "first"));
    Hand(pipeline, good);
    Hand(pipeline, bad);
    Hand(pipeline, Make(u"Game\\after", "never"));
    ASSERT_TRUE(WaitIdle(pipeline));
    EXPECT_EQ(pipeline.Failure(), InstallResult::BadData);
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/a"), "first");
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/b"), big);
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/bad"));
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/after"));
    Hand(pipeline, Make(u"Game\\later", "never"));  // after the failure: dropped
    EXPECT_TRUE(pipeline.Idle());
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/later"));
    EXPECT_GE(wakes.load(), 3);
}

// The publisher's digest travels with the file to the install thread; the
// content unpacked on the pool is hashed before the rename, so a file that is
// sound bzip2 with the listed size and byte sum but not the publisher's content
// never replaces the old one.
TEST(InstallPipelineTest, ExpectedDigestIsCheckedBeforeTheFileIsPutInPlace) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "Game");
    std::ofstream(dir.Path() / "Game/b", std::ios::binary) << "old";
    InstallPipeline pipeline(dir.Path().string(), [] {});
    const std::string big = test::RandomBytes(600'000, 5);
    const std::string other = test::RandomBytes(600'000, 6);
    Hand(pipeline, Make(u"Game\\a", big), DigestOf(big));
    Hand(pipeline, Make(u"Game\\b", big), DigestOf(other));
    Hand(pipeline, Make(u"Game\\c", "never"), DigestOf("never"));
    ASSERT_TRUE(WaitIdle(pipeline));
    EXPECT_EQ(pipeline.Failure(), InstallResult::NotPublished);
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/a"), big);
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/b"), "old");
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/c"));
    EXPECT_TRUE(test::TemporaryFilesBelow(dir.Path()).empty());
}

TEST(InstallPipelineTest, WaitingDataIsBoundedAndCancelDropsIt) {
    test::TempDir dir;
    const Packed file = Make(u"Game\\x", test::RandomBytes(300'000, 4));
    // Room for less than one file: the first one taken closes the door until it is in.
    InstallPipeline pipeline(
        dir.Path().string(), [] {}, file.data.size() / 2);
    EXPECT_TRUE(pipeline.HasRoom());
    Hand(pipeline, file);
    EXPECT_FALSE(pipeline.HasRoom());
    ASSERT_TRUE(WaitIdle(pipeline));
    EXPECT_TRUE(pipeline.HasRoom());
    EXPECT_FALSE(pipeline.Failure().has_value());

    pipeline.Cancel();
    Hand(pipeline, Make(u"Game\\y", "dropped"));
    EXPECT_TRUE(pipeline.Idle());
    EXPECT_TRUE(pipeline.HasRoom());
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/y"));
}

TEST(InstallPipelineTest, DestroyedWithFilesQueuedFinishesOnlyTheOneUnderWay) {
    test::TempDir dir;
    {
        InstallPipeline pipeline(dir.Path().string(), [] {});
        for (int i = 0; i < 20; ++i) Hand(pipeline, Make(u"Game\\f" + std::u16string(1, u'a' + i), "data"));
    }
    // Whatever was installed is whole; nothing half-written is left.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().filename().string().front(), 'f');
            EXPECT_EQ(test::ReadWholeFile(entry.path()), "data");
        }
    }
}

}  // namespace
}  // namespace zarn
