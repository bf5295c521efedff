// The install side on its own, over real folders: files are staged in order
// and land together at the commit, a failure anywhere leaves nothing in place,
// the waiting data is bounded, and a file whose data stops arriving is given
// up without a failure. Run under TSan too: the engine and the install
// threads meet here.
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
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/Bzip2Payload.h"
#include "update/CommitJournal.h"
#include "update/ParallelBzip2.h"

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

using test::DigestOf;

void Hand(InstallPipeline& pipeline, const Packed& file, std::optional<Sha256Digest> expected = std::nullopt) {
    pipeline.Hand(file.entry, Bzip2Payload::Copy(file.data), expected);
}

bool WaitIdle(const InstallPipeline& pipeline) {
    return test::Eventually([&] { return pipeline.Idle(); }, std::chrono::seconds(60));
}

// With one decoder everything unpacks on the stage thread; with more, large
// files share their blocks among the pool and small ones are unpacked ahead
// into memory. Either way a broken file, large or small, stops every file
// after it, and the ones staged before it never land: no commit follows a failure.
struct OrderCase {
    unsigned decoders;
    bool brokenIsSmall;
};

class InstallOrderTest : public ::testing::TestWithParam<OrderCase> {};

std::u16string Numbered(std::u16string_view prefix, int i) {
    const std::string digits = std::to_string(i);
    return std::u16string(prefix) + std::u16string(digits.begin(), digits.end());
}

TEST_P(InstallOrderTest, AFailureStopsTheRestAndNothingLands) {
    test::TempDir dir;
    dir.Write("Game/a", "old");
    std::atomic<int> wakes{0};
    auto pipeline = std::make_unique<InstallPipeline>(
        dir.Path().string(), [&] { ++wakes; }, InstallPipeline::kMaxWaitingBytes, GetParam().decoders);
    // Above the size that unpacks on the pool.
    const std::string big = test::RandomBytes(600'000, 3);
    const Packed good = Make(u"Game\\b", big);
    Packed bad = GetParam().brokenIsSmall ? Make(u"Game\\bad", "small and broken", true) : good;
    SetPath(bad.entry.path, u"Game\\bad");
    if (!GetParam().brokenIsSmall) bad.data[bad.data.size() / 2] ^= 0x5a;
    Hand(*pipeline, Make(u"Game\\a", "first"));
    Hand(*pipeline, good);
    for (int i = 0; i < 30; ++i) Hand(*pipeline, Make(Numbered(u"Game\\s", i), "small " + std::to_string(i)));
    Hand(*pipeline, bad);
    for (int i = 0; i < 30; ++i) Hand(*pipeline, Make(Numbered(u"Game\\t", i), "never"));
    ASSERT_TRUE(WaitIdle(*pipeline));
    EXPECT_EQ(pipeline->Failure(), InstallResult::BadData);
    EXPECT_FALSE(pipeline->CommitAll());
    Hand(*pipeline, Make(u"Game\\later", "never"));  // after the failure: dropped
    EXPECT_TRUE(pipeline->Idle());
    EXPECT_GE(wakes.load(), 3);
    pipeline.reset();  // the staged files are dropped once the threads are done
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/a"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() / "Game"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(dir.Path() / kCommitJournalPath));
}

INSTANTIATE_TEST_SUITE_P(Decoders, InstallOrderTest,
                         ::testing::Values(OrderCase{1, false}, OrderCase{2, false}, OrderCase{2, true},
                                           OrderCase{3, true}));

// A folder where a file must go cannot be replaced by a rename: that fails
// the file as it is staged, not half way through the commit, and none of the
// files staged around it lands; the folders made for them go with them.
TEST(InstallPipelineTest, AFolderWhereAFileMustGoFailsTheUpdateBeforeAnythingLands) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "Game/taken/inside");
    {
        InstallPipeline pipeline(dir.Path().string(), [] {});
        Hand(pipeline, Make(u"Game\\a", "first"));
        for (int i = 0; i < 20; ++i) Hand(pipeline, Make(Numbered(u"Game\\early\\e", i), "staged"));
        Hand(pipeline, Make(u"Game\\taken", "cannot replace a folder"));
        for (int i = 0; i < 20; ++i) Hand(pipeline, Make(Numbered(u"Game\\new\\n", i), "never"));
        ASSERT_TRUE(WaitIdle(pipeline));
        EXPECT_EQ(pipeline.Failure(), InstallResult::WriteFailed);
        EXPECT_FALSE(pipeline.CommitAll());
    }
    EXPECT_TRUE(fs::is_directory(dir.Path() / "Game/taken/inside"));
    for (const char* gone : {"Game/a", "Game/early", "Game/new"}) EXPECT_FALSE(fs::exists(dir.Path() / gone)) << gone;
    EXPECT_TRUE(test::TemporaryFilesBelow(dir.Path()).empty());
}

// The publisher's digest travels with the file to the stage thread; the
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
    EXPECT_FALSE(pipeline.CommitAll());
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/a"));
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/b"), "old");
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/c"));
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

// A large file handed over as soon as its size is known unpacks while it
// downloads; when its data stops arriving half-way (the link was lost), the
// file is given up: no failure, the old file stays, its temporary file goes,
// and the files handed over before and after it (the fetch again) land
// together at the commit, which leaves neither temporary files nor journal.
TEST(InstallPipelineTest, AFileAbandonedWhileItUnpacksIsGivenUpWithoutAFailure) {
    test::TempDir dir;
    dir.Write("Game/big", "old");
    std::atomic<int> wakes{0};
    InstallPipeline pipeline(
        dir.Path().string(), [&] { ++wakes; }, InstallPipeline::kMaxWaitingBytes, 2);
    ASSERT_TRUE(pipeline.SharesDecoding());
    const std::string content = test::RandomBytes(2'000'000, 8);
    const Packed big = Make(u"Game\\big", content);
    ASSERT_TRUE(WorthSharing(big.data.size()));

    Hand(pipeline, Make(u"Game\\before", "before"));
    auto buffer = std::make_unique<std::uint8_t[]>(big.data.size());
    std::memcpy(buffer.get(), big.data.data(), big.data.size() / 2);
    auto arriving = std::make_shared<ArrivingData>(std::move(buffer), static_cast<std::uint32_t>(big.data.size()));
    arriving->Arrived(big.data.size() / 2);
    pipeline.Hand(big.entry, std::make_shared<ArrivingBzip2Payload>(arriving));
    // Its first blocks are written out while the rest has yet to come.
    ASSERT_TRUE(test::Eventually([&] { return !test::TemporaryFilesBelow(dir.Path()).empty(); }));
    EXPECT_FALSE(pipeline.Idle());
    arriving->Abort();

    ASSERT_TRUE(WaitIdle(pipeline));
    EXPECT_FALSE(pipeline.Failure().has_value());
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/big"), "old");
    EXPECT_FALSE(fs::exists(dir.Path() / "Game/before"));  // staged, waiting for the commit
    EXPECT_EQ(test::TemporaryFilesBelow(dir.Path()).size(), 1u);

    Hand(pipeline, big);
    ASSERT_TRUE(WaitIdle(pipeline));
    EXPECT_FALSE(pipeline.Failure().has_value());
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/big"), "old");
    ASSERT_TRUE(pipeline.CommitAll());
    EXPECT_EQ(test::ReadWholeFile(dir.Path() / "Game/before"), "before");
    EXPECT_TRUE(test::ReadWholeFile(dir.Path() / "Game/big") == content);
    EXPECT_TRUE(test::TemporaryFilesBelow(dir.Path()).empty());
    EXPECT_FALSE(fs::exists(dir.Path() / kCommitJournalPath));
    EXPECT_GE(wakes.load(), 3);
}

// Destroyed (or cancelled) before the commit, at whatever point of the
// staging: nothing lands, and nothing staged is left behind.
TEST(InstallPipelineTest, DestroyedBeforeTheCommitLeavesNothing) {
    for (const bool idleFirst : {false, true}) {
        SCOPED_TRACE(idleFirst ? "all staged" : "files queued");
        test::TempDir dir;
        {
            InstallPipeline pipeline(dir.Path().string(), [] {});
            for (int i = 0; i < 20; ++i) Hand(pipeline, Make(u"Game\\f" + std::u16string(1, u'a' + i), "data"));
            if (idleFirst) {
                ASSERT_TRUE(WaitIdle(pipeline));
            }
        }
        EXPECT_TRUE(fs::is_empty(dir.Path()));
    }
}

}  // namespace
}  // namespace zarn
