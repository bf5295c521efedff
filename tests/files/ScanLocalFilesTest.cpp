// The inventory over real folders in a temporary working folder.
#include "files/ScanLocalFiles.h"

#include "files/ByteSum.h"
#include "files/WirePath.h"
#include "platform/Directory.h"
#include "tests/support/SocketFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zarn {
namespace {

namespace fs = std::filesystem;

std::string Narrow(std::u16string_view wide) { return Utf16ToUtf8(wide).value_or("<invalid>"); }

// Runs each test inside a fresh working folder, as the launcher runs beside "Game".
class ScanLocalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = fs::current_path();
        fs::current_path(m_dir.Path());
    }
    void TearDown() override { fs::current_path(m_previous); }

    void Write(const std::string& relative, std::string_view content) { m_dir.Write(relative, content); }

    void MakeSocketFile(const std::string& relative) {
        fs::create_directories(fs::path(relative).parent_path());
        ASSERT_TRUE(test::MakeSocketFile(relative));
    }

    // The entries of `folder` in the order the OS lists them.
    static std::vector<platform::DirectoryEntry> Listing(const std::string& folder) {
        std::vector<platform::DirectoryEntry> entries;
        platform::DirectoryReader reader;
        EXPECT_TRUE(reader.Open(folder));
        platform::DirectoryEntry entry;
        while (reader.Next(entry)) entries.push_back(entry);
        return entries;
    }

    static std::vector<std::string> Paths(const std::vector<FileRecord>& records) {
        std::vector<std::string> paths;
        for (const auto& record : records) paths.push_back(Narrow(PathView(record.path)));
        return paths;
    }

    static std::map<std::string, FileRecord> ByPath(const std::vector<FileRecord>& records) {
        std::map<std::string, FileRecord> byPath;
        for (const auto& record : records) byPath[Narrow(PathView(record.path))] = record;
        return byPath;
    }

private:
    test::TempDir m_dir;
    fs::path m_previous;
};

TEST_F(ScanLocalFilesTest, MissingFolderAddsNothingAndKeepsWhatWasThere) {
    std::vector<FileRecord> records(1);
    SetPath(records[0].path, u"Game\\kept.dat");
    ScanLocalFiles(u"Game", records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(PathView(records[0].path), u"Game\\kept.dat");

    Write("Game", "a file, not a folder");
    ScanLocalFiles(u"Game", records);
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(ScanLocalFilesTest, SizeAndByteSumOfEachFile) {
    std::mt19937 random(7);
    std::string noise(256 * 1024 * 3 + 123, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::uint32_t noiseSum = 0;
    for (char c : noise) noiseSum += static_cast<std::uint8_t>(c);

    const struct {
        std::string name;
        std::string content;
        std::uint32_t byteSum;
    } cases[] = {
        {"empty.bin", "", 0},
        {"abc.txt", "abc", 294},
        {"block.bin", std::string(4096, '\x01'), 4096},
        {"block-and-one.bin", std::string(4096, '\x01') + "\xFF", 4096 + 255},
        {"noise.bin", noise, noiseSum},
        {"ReadMe.TXT", "\xFF\xFF", 510},
    };
    for (const auto& c : cases) Write("Game/" + c.name, c.content);

    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game", records);
    const auto byPath = ByPath(records);
    ASSERT_EQ(byPath.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(byPath.contains("Game\\" + c.name));
        const FileRecord& record = byPath.at("Game\\" + c.name);
        EXPECT_EQ(record.size, c.content.size());
        EXPECT_EQ(record.byteSum, c.byteSum);
    }
}

TEST_F(ScanLocalFilesTest, SumWrapsModulo2To32) {
    // 16843010 bytes of 255 add up to 2^32 + 254.
    Write("Game/wrap.bin", std::string(16843010, '\xFF'));
    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game", records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].size, 16843010u);
    EXPECT_EQ(records[0].byteSum, 254u);
}

TEST_F(ScanLocalFilesTest, FilesOver4GiBKeepTheLow32BitsOfTheirSize) {
    // Sparse files: no disk space is used for the holes.
    Write("Game/big.bin", "abc");
    fs::resize_file("Game/big.bin", (std::uint64_t{1} << 32) + 3);
    Write("Game/exact.bin", "xyz");
    fs::resize_file("Game/exact.bin", std::uint64_t{1} << 32);

    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game", records);
    const auto byPath = ByPath(records);
    ASSERT_EQ(byPath.size(), 2u);
    EXPECT_EQ(byPath.at("Game\\big.bin").size, 3u);
    EXPECT_EQ(byPath.at("Game\\big.bin").byteSum, 294u);  // only the first 3 bytes
    EXPECT_EQ(byPath.at("Game\\exact.bin").size, 0u);
    EXPECT_EQ(byPath.at("Game\\exact.bin").byteSum, 0u);
}

TEST_F(ScanLocalFilesTest, RecordsFollowListingOrderDepthFirst) {
    Write("Game/a.txt", "a");
    Write("Game/sub/b.txt", "b");
    Write("Game/sub/deeper/c.txt", "c");
    Write("Game/sub/d.txt", "d");
    Write("Game/.cache/e.txt", "e");
    Write("Game/z.txt", "z");

    // What the OS lists is what the records must follow.
    std::vector<std::string> expected;
    const auto expand = [&](auto& self, const std::string& folder) -> void {
        for (const auto& entry : Listing(folder)) {
            const std::string path = folder + "/" + entry.name;
            if (entry.kind == platform::EntryKind::Directory) {
                self(self, path);
            } else {
                std::string wire = path;
                std::replace(wire.begin(), wire.end(), '/', '\\');
                expected.push_back(wire);
            }
        }
    };
    expand(expand, "Game");

    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game", records);
    EXPECT_EQ(Paths(records), expected);
    EXPECT_EQ(records.size(), 6u);  // .cache is a folder like any other
}

TEST_F(ScanLocalFilesTest, UnreadableFileEndsOnlyItsOwnFolder) {
    Write("Game/a.txt", "a");
    Write("Game/z.txt", "z");
    for (int i = 0; i < 12; ++i) Write("Game/sub/f" + std::to_string(i) + ".txt", "x");
    Write("Game/sub/inner/g.txt", "g");
    MakeSocketFile("Game/sub/socket");  // cannot be opened, even by root; size 0
    fs::create_directory("Game/pipe-folder");
    ASSERT_EQ(::mkfifo("Game/pipe-folder/pipe", 0600), 0);  // no writer: opening it must not wait

    // In sub, everything listed before the socket is recorded, nothing after it.
    std::vector<std::string> expectedInSub;
    for (const auto& entry : Listing("Game/sub")) {
        if (entry.name == "socket") break;
        if (entry.kind == platform::EntryKind::Directory)
            expectedInSub.push_back("Game\\sub\\inner\\g.txt");
        else
            expectedInSub.push_back("Game\\sub\\" + entry.name);
    }

    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game", records);  // returns although a FIFO has no writer
    std::vector<std::string> inSub;
    std::map<std::string, int> elsewhere;
    for (const auto& path : Paths(records)) {
        if (path.starts_with("Game\\sub\\"))
            inSub.push_back(path);
        else
            ++elsewhere[path];
    }
    EXPECT_EQ(inSub, expectedInSub);
    EXPECT_EQ(elsewhere, (std::map<std::string, int>{{"Game\\a.txt", 1}, {"Game\\z.txt", 1}}));
}

TEST_F(ScanLocalFilesTest, SymbolicLinksAreNeitherRecordedNorFollowed) {
    Write("Game/real/a.txt", "a");
    Write("outside/secret.txt", "s");
    fs::create_symlink("real/a.txt", "Game/link-to-file");
    fs::create_directory_symlink("../outside", "Game/link-to-outside");
    fs::create_directory_symlink(".", "Game/real/loop");
    fs::create_symlink("nowhere", "Game/dangling");

    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game", records);
    EXPECT_EQ(Paths(records), std::vector<std::string>{"Game\\real\\a.txt"});

    // A link in place of the folder itself is not followed either.
    fs::rename("Game", "RealGame");
    fs::create_directory_symlink("RealGame", "Game");
    records.clear();
    ScanLocalFiles(u"Game", records);
    EXPECT_TRUE(records.empty());
}

TEST_F(ScanLocalFilesTest, UnnameableEntriesArePassedOverWithoutEndingTheFolder) {
    const std::string name94(94, 'n');    // "Game\" + 94 = 99 units: fits
    const std::string name95(95, 'm');    // 100 units: does not
    const std::string folder92(92, 'd');  // "Game\" + 92 + "\x" = 99 units
    Write("Game/" + name94, "fits");
    Write("Game/" + name95, "too long");
    Write("Game/" + folder92 + "/x", "deep");
    Write("Game/" + folder92 + "/xy", "one too deep");
    Write("Game/bad\xFF.txt", "not UTF-8");
    Write("Game/bad\xC0\xAF/inside.txt", "in a folder with an overlong name");
    Write("Game/\xD0\x9E\xD1\x82\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB0.txt", "Cyrillic");
    Write("Game/ok.txt", "ok");
    Write("Game/a\\b.txt", "a backslash in the name would read as a folder");

    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game", records);
    std::map<std::u16string, std::uint32_t> sizes;
    for (const auto& record : records) sizes[std::u16string(PathView(record.path))] = record.size;
    const std::u16string game = u"Game\\";
    const std::map<std::u16string, std::uint32_t> expected = {
        {game + std::u16string(94, u'n'), 4},
        {game + std::u16string(92, u'd') + u"\\x", 4},
        {u"Game\\\u041E\u0442\u043C\u0435\u043D\u0430.txt", 8},
        {u"Game\\ok.txt", 2},
    };
    EXPECT_EQ(sizes, expected);
}

TEST_F(ScanLocalFilesTest, FolderGivenWithBackslashesIsFoundOnDisk) {
    Write("Game/data/maps/m1.map", "map");
    std::vector<FileRecord> records;
    ScanLocalFiles(u"Game\\data", records);
    EXPECT_EQ(Paths(records), std::vector<std::string>{"Game\\data\\maps\\m1.map"});
}

// Counts how far a scan got, and lets a test act at a chosen point of it (on
// the scan's thread): before a file is opened, and once it has been read whole.
class WatchingMemo : public ScanMemo {
public:
    std::optional<std::uint32_t> Known(std::u16string_view, const platform::FileStamp&) override {
        if (onKnown) onKnown(known);
        ++known;
        return std::nullopt;
    }
    void Learned(std::u16string_view, const platform::FileStamp&, std::uint32_t) override {
        if (onLearned) onLearned(learned);
        ++learned;
    }

    std::function<void(int)> onKnown;
    std::function<void(int)> onLearned;
    int known = 0;    // files looked at
    int learned = 0;  // files read whole
};

// A stop ends the scan before its next file, or before the next read of the
// file under way, also deep in a subfolder; what was recorded is taken back,
// so that no caller mistakes a part of the folder for all of it.
TEST_F(ScanLocalFilesTest, AStopEndsTheScanEarlyAndAppendsNothing) {
    for (int i = 0; i < 3; ++i) Write("Game/f" + std::to_string(i), "file " + std::to_string(i));
    for (int i = 0; i < 3; ++i) Write("Game/sub/deeper/g" + std::to_string(i), std::string(300 * 1024, 'g'));
    const struct {
        const char* what;
        bool stopFirst;
        int stopAtKnown;
        int stopAtLearned;
        int known;  // files looked at
        int read;   // files read whole
    } cases[] = {
        {"stopped before the scan", true, -1, -1, 0, 0},
        {"before the first file's first read", false, 0, -1, 1, 0},
        {"between files", false, -1, 1, 2, 2},
        {"before the fourth file's first read", false, 3, -1, 4, 3},
        {"not stopped", false, -1, -1, 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::stop_source source;
        if (c.stopFirst) source.request_stop();
        WatchingMemo memo;
        memo.onKnown = [&](int index) {
            if (index == c.stopAtKnown) source.request_stop();
        };
        memo.onLearned = [&](int index) {
            if (index == c.stopAtLearned) source.request_stop();
        };
        std::vector<FileRecord> records(1);
        SetPath(records[0].path, u"Game\\kept.dat");
        const ScanResult result = ScanLocalFiles(u"Game", records, ".", &memo, source.get_token());
        const bool stopped = c.known != 6;
        EXPECT_EQ(result, stopped ? ScanResult::Cancelled : ScanResult::Complete);
        EXPECT_EQ(memo.known, c.known);
        EXPECT_EQ(memo.learned, c.read);
        EXPECT_EQ(records.size(), stopped ? 1u : 7u);
        EXPECT_EQ(PathView(records[0].path), u"Game\\kept.dat");
    }
}

// The stop comes from another thread while the scan is under way: the scan
// thread is held at its first file until the stop has been requested.
TEST_F(ScanLocalFilesTest, AStopFromAnotherThreadEndsTheScan) {
    for (int i = 0; i < 4; ++i) Write("Game/f" + std::to_string(i), std::string(1000, 'f'));
    std::stop_source source;
    std::promise<void> reached;
    std::promise<void> requested;
    WatchingMemo memo;
    memo.onKnown = [&, waited = false](int) mutable {
        if (waited) return;
        waited = true;
        reached.set_value();
        requested.get_future().wait();
    };
    std::vector<FileRecord> records;
    ScanResult result = ScanResult::Complete;
    std::thread scan([&] { result = ScanLocalFiles(u"Game", records, ".", &memo, source.get_token()); });
    reached.get_future().wait();
    source.request_stop();
    requested.set_value();
    scan.join();
    EXPECT_EQ(result, ScanResult::Cancelled);
    EXPECT_EQ(memo.known, 1);
    EXPECT_EQ(memo.learned, 0);
    EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace zarn
