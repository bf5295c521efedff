// DirectoryReader and InputFile against real folders, links, FIFOs and socket files.
#include "platform/Directory.h"
#include "platform/InputFile.h"
#include "tests/support/SocketFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;

// Builds small trees of real files, links, FIFOs and sockets in a temporary folder and checks what
// the two readers report or refuse. ListAll drains a DirectoryReader into a map by name, so tests
// need not depend on the order in which the system lists entries. The refusal tests reuse one
// reader or file object across failed opens and then open something valid, which shows that a
// failure leaves the object usable.
std::map<std::string, DirectoryEntry> ListAll(const fs::path& folder) {
    std::map<std::string, DirectoryEntry> entries;
    DirectoryReader reader;
    EXPECT_TRUE(reader.Open(folder.string()));
    DirectoryEntry entry;
    while (reader.Next(entry)) {
        // Checked before storing, because the assignment below would silently overwrite an entry
        // reported twice and the final count would hide it.
        EXPECT_FALSE(entries.contains(entry.name)) << entry.name;
        entries[entry.name] = entry;
    }
    return entries;
}

TEST(DirectoryTest, ReportsEveryKindWithoutFollowingLinks) {
    test::TempDir dir;
    dir.Write("a.dat", "hello");
    dir.Write(".cache/inner.txt", "x");
    dir.Write("empty.bin", "");
    fs::create_symlink(dir.Path() / "a.dat", dir.Path() / "link-to-file");
    fs::create_directory_symlink(dir.Path() / ".cache", dir.Path() / "link-to-folder");
    // The target is never created, so a reader that followed links could not find out this entry's
    // kind.
    fs::create_symlink(dir.Path() / "missing", dir.Path() / "dangling");
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(test::MakeSocketFile(dir.Path() / "sock"));

    const auto entries = ListAll(dir.Path());
    const std::map<std::string, EntryKind> expected = {
        {"a.dat", EntryKind::File},
        {".cache", EntryKind::Directory},
        {"empty.bin", EntryKind::File},
        {"link-to-file", EntryKind::SymbolicLink},
        {"link-to-folder", EntryKind::SymbolicLink},
        {"dangling", EntryKind::SymbolicLink},
        {"pipe", EntryKind::Other},
        {"sock", EntryKind::Other},
    };
    // Together with the lookups below, equal counts prove that the listing holds the expected
    // names and no others. It is an ASSERT so that at() is not reached with an entry missing.
    ASSERT_EQ(entries.size(), expected.size());  // no "." or ".."
    for (const auto& [name, kind] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(entries.contains(name));
        EXPECT_EQ(entries.at(name).kind, kind);
    }
    EXPECT_EQ(entries.at("a.dat").size, 5u);
    EXPECT_EQ(entries.at("empty.bin").size, 0u);
    EXPECT_GT(entries.at("a.dat").modifiedNs, 0);
}

TEST(DirectoryTest, OpenRefusesWhatIsNotARealFolder) {
    test::TempDir dir;
    dir.Write("sub/file.txt", "x");
    fs::create_directory_symlink(dir.Path() / "sub", dir.Path() / "link");
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);

    DirectoryReader reader;
    EXPECT_FALSE(reader.Open((dir.Path() / "missing").string()));
    EXPECT_FALSE(reader.Open((dir.Path() / "sub/file.txt").string()));
    EXPECT_FALSE(reader.Open((dir.Path() / "link").string()));
    // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
    // blocking open would hang the test instead of failing it.
    EXPECT_FALSE(reader.Open((dir.Path() / "pipe").string()));  // and returns at once
    DirectoryEntry entry;
    // After four refused opens there is no folder to list, so Next must return false.
    EXPECT_FALSE(reader.Next(entry));

    ASSERT_TRUE(reader.Open((dir.Path() / "sub").string()));
    ASSERT_TRUE(reader.Next(entry));
    EXPECT_EQ(entry.name, "file.txt");
    EXPECT_FALSE(reader.Next(entry));
    // The listing has already reached its end, so this shows that Next may still be called on a
    // closed reader.
    reader.Close();
    EXPECT_FALSE(reader.Next(entry));
}

TEST(DirectoryTest, EmptyFolderHasNoEntries) {
    test::TempDir dir;
    EXPECT_TRUE(ListAll(dir.Path()).empty());
}

TEST(InputFileTest, ReadsWholeContentAndStopsAtTheEnd) {
    test::TempDir dir;
    // 196625 bytes: three blocks of 64 KiB and a partial one, so the size is no round multiple of
    // a block.
    std::string content(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    const auto path = dir.Write("big.bin", content);

    InputFile file;
    ASSERT_TRUE(file.Open(path.string()));
    // The extra 100 bytes let the second read ask for more than is left: it requests 195725 bytes
    // and must return the 195625 that remain, in one call.
    std::string read(content.size() + 100, '\0');
    EXPECT_EQ(file.Read(read.data(), 1000), 1000u);
    EXPECT_EQ(file.Read(read.data() + 1000, read.size() - 1000), content.size() - 1000);
    read.resize(content.size());
    EXPECT_EQ(read, content);
    EXPECT_EQ(file.Read(read.data(), 10), 0u);
}

TEST(InputFileTest, OpenRefusesLinksFoldersAndSpecialFilesWithoutBlocking) {
    test::TempDir dir;
    const auto target = dir.Write("real.txt", "data");
    fs::create_symlink(target, dir.Path() / "link");
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(test::MakeSocketFile(dir.Path() / "sock"));

    InputFile file;
    // The dot names the temporary folder itself, which covers the refusal of folders.
    for (const char* name : {"missing", "link", "pipe", "sock", "."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(file.Open((dir.Path() / name).string()));
        char byte = 0;
        // A refused open must leave nothing to read, so the count is 0 for each name.
        EXPECT_EQ(file.Read(&byte, 1), 0u);
    }
    EXPECT_TRUE(file.Open(target.string()));
}

}  // namespace
}  // namespace zarn::platform
