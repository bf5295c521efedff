// The inventory with its state file, over real files: which files are read
// again and which are trusted after each kind of change, and that the records
// are right either way.
#include "files/LocalInventory.h"

#include "files/ByteSum.h"
#include "files/InventoryState.h"
#include "files/WirePath.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stop_token>

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStateFile = "Game.zarn-state";

std::map<std::string, FileRecord> Inventory(InventoryMode mode, InventoryReport& report) {
    std::vector<FileRecord> records;
    TakeInventory(u"Game", records, mode, ".", &report);
    std::map<std::string, FileRecord> byPath;
    for (const FileRecord& record : records) byPath[Utf16ToUtf8(PathView(record.path)).value()] = record;
    return byPath;
}

std::uint32_t SumOf(std::string_view bytes) {
    return AddBytes(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Makes the stored state look as if it had been taken an hour from now: no
// file of the test is then "racily clean" unless a row says so.
void AgeState() {
    const std::string bytes = test::ReadWholeFile(kStateFile);
    auto state = ParseInventoryState({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(state.has_value());
    state->scanStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                             .count();
    const std::vector<std::uint8_t> aged = EncodeInventoryState(*state);
    WriteBytes(kStateFile, {reinterpret_cast<const char*>(aged.data()), aged.size()});
    fs::last_write_time(kStateFile, fs::file_time_type::clock::now() + std::chrono::hours(1));
}

class LocalInventoryTest : public ::testing::Test {
protected:
    LocalInventoryTest() : m_cwd(m_dir.Path()) {
        m_dir.Write("Game/sub/target.bin", m_old);
        m_dir.Write("Game/other.bin", "bystander");
    }

    test::TempDir m_dir;
    test::ScopedWorkingFolder m_cwd;
    const std::string m_old = test::RandomBytes(10000, 1);
};

TEST_F(LocalInventoryTest, ReadsAgainExactlyWhatTheRulesSay) {
    const std::string changed = test::RandomBytes(10000, 2);  // same size, other bytes
    const struct {
        const char* name;
        std::function<void()> change;
        std::size_t expectRead;    // of the two files
        std::string expectTarget;  // the target's content afterwards
        bool stateIgnored = false;
    } cases[] = {
        {"nothing changed", [] {}, 0, m_old},
        {"content changed, same size, modification time restored",
         [&] {
             const auto time = fs::last_write_time("Game/sub/target.bin");
             WriteBytes("Game/sub/target.bin", changed);
             fs::last_write_time("Game/sub/target.bin", time);
         },
         1, changed},
        {"touched only", [] { fs::last_write_time("Game/sub/target.bin", fs::file_time_type::clock::now()); }, 1,
         m_old},
        {"replaced by rename, same size and time",
         [&] {
             const auto time = fs::last_write_time("Game/sub/target.bin");
             WriteBytes("Game/sub/new", changed);
             fs::last_write_time("Game/sub/new", time);
             fs::rename("Game/sub/new", "Game/sub/target.bin");
         },
         1, changed},
        {"truncated", [&] { fs::resize_file("Game/sub/target.bin", 5000); }, 1, m_old.substr(0, 5000)},
        {"changed at the state's own write time (racily clean)",
         [] { fs::last_write_time(kStateFile, fs::last_write_time("Game/sub/target.bin")); }, 1, m_old},
        {"state file corrupt",
         [] { std::fstream(kStateFile, std::ios::in | std::ios::out | std::ios::binary).seekp(30).put('\x55'); }, 2,
         m_old, true},
        {"state file foreign", [] { WriteBytes(kStateFile, "#!/bin/sh\necho not ours\n"); }, 2, m_old, true},
        {"state file truncated", [] { fs::resize_file(kStateFile, fs::file_size(kStateFile) - 1); }, 2, m_old, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        InventoryReport report;
        Inventory(InventoryMode::Trusted, report);  // the state as a start left it
        AgeState();
        WriteBytes("Game/sub/target.bin", m_old);
        InventoryReport settle;
        Inventory(InventoryMode::Verify, settle);  // a state that knows m_old
        AgeState();
        row.change();

        const auto records = Inventory(InventoryMode::Trusted, report);
        EXPECT_EQ(report.stateLoaded, !row.stateIgnored);
        EXPECT_EQ(report.filesRead, row.expectRead);
        EXPECT_EQ(report.filesRead + report.filesTrusted, 2u);
        ASSERT_EQ(records.count("Game\\sub\\target.bin"), 1u);
        const FileRecord& target = records.at("Game\\sub\\target.bin");
        EXPECT_EQ(target.size, row.expectTarget.size());
        EXPECT_EQ(target.byteSum, SumOf(row.expectTarget));
        EXPECT_EQ(records.at("Game\\other.bin").byteSum, SumOf("bystander"));
        // Whatever was read is stored again; a damaged state is replaced whole.
        EXPECT_EQ(report.stateWritten, row.expectRead > 0);
        if (row.expectRead > 0) {
            AgeState();
            Inventory(InventoryMode::Trusted, report);
            EXPECT_EQ(report.filesRead, 0u);
        }
    }
}

TEST_F(LocalInventoryTest, FolderRenamedIsReadUnderItsNewPaths) {
    InventoryReport report;
    Inventory(InventoryMode::Trusted, report);
    AgeState();
    fs::rename("Game/sub", "Game/moved");
    const auto records = Inventory(InventoryMode::Trusted, report);
    EXPECT_EQ(report.filesRead, 1u);
    EXPECT_EQ(report.filesTrusted, 1u);
    EXPECT_EQ(records.at("Game\\moved\\target.bin").byteSum, SumOf(m_old));
    EXPECT_EQ(records.count("Game\\sub\\target.bin"), 0u);
}

TEST_F(LocalInventoryTest, FreshFilesAreReadUntilTheyAreOlderThanAScan) {
    // Just written: their times are within the scan's clock margin, so a state
    // taken now cannot vouch for them yet.
    InventoryReport report;
    Inventory(InventoryMode::Trusted, report);
    EXPECT_FALSE(report.stateLoaded);
    EXPECT_EQ(report.filesRead, 2u);
    Inventory(InventoryMode::Trusted, report);
    EXPECT_TRUE(report.stateLoaded);
    EXPECT_EQ(report.filesRead, 2u);
}

TEST_F(LocalInventoryTest, VerifyReadsEverythingAndTheStateStaysOutsideGame) {
    InventoryReport report;
    Inventory(InventoryMode::Trusted, report);
    AgeState();
    const auto records = Inventory(InventoryMode::Verify, report);
    EXPECT_FALSE(report.stateLoaded);
    EXPECT_EQ(report.filesRead, 2u);
    EXPECT_TRUE(report.stateWritten);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(fs::is_regular_file(kStateFile));
}

TEST_F(LocalInventoryTest, DeletedFileRewritesTheState) {
    InventoryReport report;
    Inventory(InventoryMode::Trusted, report);
    AgeState();
    fs::remove("Game/other.bin");
    const auto records = Inventory(InventoryMode::Trusted, report);
    EXPECT_EQ(report.filesRead, 0u);
    EXPECT_TRUE(report.stateWritten);
    EXPECT_EQ(records.size(), 1u);
}

// After an update the files it installed are noted with their known sums, so
// the next start reads none of them. An entry the earlier state could not
// vouch for (other.bin, written in the same moment as that scan) is dropped by
// the note, not carried past the moved cut-off.
TEST_F(LocalInventoryTest, InstalledFilesAreTrustedByTheNextStart) {
    InventoryReport report;
    Inventory(InventoryMode::Trusted, report);
    const std::string installed = test::RandomBytes(5000, 2);
    m_dir.Write("Game/sub/target.bin", installed);
    NoteInstalledFiles(u"Game", {test::RecordOf(u"Game\\sub\\target.bin", installed)}, ".");
    AgeState();
    const auto records = Inventory(InventoryMode::Trusted, report);
    EXPECT_EQ(report.filesTrusted, 1u);
    EXPECT_EQ(report.filesRead, 1u);
    EXPECT_EQ(records.at("Game\\sub\\target.bin").byteSum, SumOf(installed));
    EXPECT_EQ(records.at("Game\\other.bin").byteSum, SumOf("bystander"));
}

// A list that names a file twice, with other bytes of the same size, has it
// installed twice; the state then knows the second one, which is on disk.
TEST_F(LocalInventoryTest, AFileInstalledTwiceIsNotedAsItWasLast) {
    InventoryReport report;
    Inventory(InventoryMode::Trusted, report);
    const std::string first = test::RandomBytes(5000, 3);
    const std::string last = test::RandomBytes(5000, 4);
    m_dir.Write("Game/sub/target.bin", last);
    NoteInstalledFiles(
        u"Game", {test::RecordOf(u"Game\\sub\\target.bin", first), test::RecordOf(u"Game\\sub\\target.bin", last)},
        ".");
    AgeState();
    const auto records = Inventory(InventoryMode::Trusted, report);
    EXPECT_EQ(report.filesTrusted, 1u);
    EXPECT_EQ(records.at("Game\\sub\\target.bin").byteSum, SumOf(last));
}

// A cancelled inventory appends nothing, and leaves the state file as it was:
// absent, or as an earlier whole scan wrote it, though a file has changed since.
TEST_F(LocalInventoryTest, ACancelledInventoryWritesNoState) {
    std::stop_source source;
    source.request_stop();
    std::vector<FileRecord> records;
    InventoryReport report;
    EXPECT_EQ(TakeInventory(u"Game", records, InventoryMode::Trusted, ".", &report, source.get_token()),
              ScanResult::Cancelled);
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(report.stateWritten);
    EXPECT_FALSE(fs::exists(kStateFile));

    Inventory(InventoryMode::Trusted, report);
    AgeState();
    const std::string before = test::ReadWholeFile(kStateFile);
    fs::remove("Game/other.bin");
    for (const InventoryMode mode : {InventoryMode::Trusted, InventoryMode::Verify}) {
        EXPECT_EQ(TakeInventory(u"Game", records, mode, ".", &report, source.get_token()), ScanResult::Cancelled);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(test::ReadWholeFile(kStateFile), before);
    }
}

}  // namespace
}  // namespace zarn
