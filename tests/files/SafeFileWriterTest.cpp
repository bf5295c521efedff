// Safe writes over real folders: links planted where a hostile server list or
// a killed earlier run could leave them, and writes cut short.
#include "files/SafeFileWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/SocketFile.h"
#include "tests/support/TempDir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Drives SafeFileWriter against real folders and then looks at the disk to see what it left. A
// write goes through Begin, which opens a temporary file beside the target, then the content, then
// Commit, which puts it in place; the test with two writers splits that last step into Flush and
// PutInPlace. Most tests use Install for the whole sequence, then compare contents and folder
// listings. Files in a second folder outside the install root show whether a write followed a
// planted link.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names beginning with a dot are listed too, so a leftover temporary file makes the exact set
// comparisons fail. Subfolders appear by name only and are not entered.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

bool WriteBytes(SafeFileWriter& writer, std::string_view content) {
    return writer.Write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

class SafeFileWriterTest : public ::testing::Test {
protected:
    // One whole write: begin, the content in two pieces, commit.
    bool Install(const std::string& diskPath, std::string_view content, bool executable = false) {
        // The writer lives only for this call. When a step fails, its destructor has to remove the
        // temporary file, which the tests of failed installs check through the folder listing.
        SafeFileWriter writer;
        // Five bytes are split into 2 and 3, so the second write must append to the first. Empty
        // content gives two writes of zero bytes, and both must succeed.
        const std::size_t half = content.size() / 2;
        return writer.Begin(Root(), diskPath) && WriteBytes(writer, content.substr(0, half)) &&
               WriteBytes(writer, content.substr(half)) && writer.Commit(executable);
    }

    std::string Root() const { return m_root.Path().string(); }
    fs::path At(const std::string& relative) const { return m_root.Path() / relative; }

    test::TempDir m_root;     // the install folder
    test::TempDir m_outside;  // where planted links point
};

TEST_F(SafeFileWriterTest, WritesTheFileCreatingMissingFolders) {
    // The order matters: the first path needs no folder, the second creates three, and the third
    // must reuse Game/a and leave b in it.
    for (const std::string path : {"top.dat", "Game/a/b/c.dat", "Game/a/d.dat"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(Install(path, "content of " + path));
        EXPECT_EQ(ReadAll(At(path)), "content of " + path);
        // Only the target is left beside it: the temporary file was renamed.
        EXPECT_EQ(Names(At(path).parent_path()).count("." + At(path).filename().string() + ".zarn-part"), 0u);
    }
    EXPECT_EQ(Names(At("Game/a")), (std::set<std::string>{"b", "d.dat"}));
    EXPECT_EQ(Names(At("Game/a/b")), (std::set<std::string>{"c.dat"}));
}

TEST_F(SafeFileWriterTest, ReplacesALongerFileCompletely) {
    // Writing over the old file without cutting it would leave "short" followed by 99995 old
    // bytes.
    m_root.Write("Game/x.dat", std::string(100000, 'o'));
    ASSERT_TRUE(Install("Game/x.dat", "short"));
    EXPECT_EQ(ReadAll(At("Game/x.dat")), "short");
}

TEST_F(SafeFileWriterTest, EmptyFileIsWritten) {
    m_root.Write("Game/x.dat", "old");
    ASSERT_TRUE(Install("Game/x.dat", ""));
    EXPECT_TRUE(fs::is_regular_file(At("Game/x.dat")));
    EXPECT_EQ(fs::file_size(At("Game/x.dat")), 0u);
}

// The writer is held by pointer so that one ending can destroy it outright, as an early return
// would, while the other calls Abandon and keeps the object.
TEST_F(SafeFileWriterTest, UnfinishedWriteLeavesTheOldFileAndNoTemporary) {
    const struct {
        const char* what;
        void (*end)(std::unique_ptr<SafeFileWriter>&);
    } endings[] = {
        {"abandoned", [](std::unique_ptr<SafeFileWriter>& writer) { writer->Abandon(); }},
        {"destroyed", [](std::unique_ptr<SafeFileWriter>& writer) { writer.reset(); }},
    };
    m_root.Write("Game/x.dat", "old content");
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.what);
        auto writer = std::make_unique<SafeFileWriter>();
        ASSERT_TRUE(writer->Begin(Root(), "Game/x.dat"));
        ASSERT_TRUE(WriteBytes(*writer, "new"));
        ending.end(writer);
        EXPECT_EQ(ReadAll(At("Game/x.dat")), "old content");
        EXPECT_EQ(Names(At("Game")), (std::set<std::string>{"x.dat"}));
    }
}

TEST_F(SafeFileWriterTest, LinkedFolderIsNeverEntered) {
    const struct {
        const char* what;
        const char* link;
        const char* path;
    } cases[] = {
        {"first folder", "Game", "Game/x.dat"},
        {"deeper folder", "Game/data", "Game/data/x.dat"},
        {"link to a folder beyond", "Game/data", "Game/data/sub/x.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This removes the link planted by the previous case and not the folder it points to, so
        // the outside folder stays usable.
        fs::remove_all(At("Game"));
        fs::create_directories(At(c.link).parent_path());
        fs::create_directory_symlink(m_outside.Path(), At(c.link));
        EXPECT_FALSE(Install(c.path, "escaped"));
        // In the third case sub does not exist outside, so a writer that followed the link would
        // show itself by creating that folder, even if no file were written.
        EXPECT_TRUE(Names(m_outside.Path()).empty());
        EXPECT_TRUE(fs::is_symlink(At(c.link)));
    }
}

// A link in the target's own position is handled differently from a linked folder: the write
// succeeds, because putting the new file in place replaces the link and leaves the file it names
// untouched.
TEST_F(SafeFileWriterTest, LinkAtTheTargetIsReplacedNotFollowed) {
    const fs::path secret = m_outside.Write("secret.txt", "secret");
    fs::create_directories(At("Game"));
    fs::create_symlink(secret, At("Game/x.dat"));
    ASSERT_TRUE(Install("Game/x.dat", "game data"));
    EXPECT_FALSE(fs::is_symlink(At("Game/x.dat")));
    EXPECT_EQ(ReadAll(At("Game/x.dat")), "game data");
    EXPECT_EQ(ReadAll(secret), "secret");
}

// The socket stands for something that is neither a file nor a folder. Both obstacles must survive
// the failed write, not be replaced by a folder.
TEST_F(SafeFileWriterTest, NonFolderWhereAFolderIsNeededFails) {
    m_root.Write("Game/file", "a file");
    ASSERT_TRUE(test::MakeSocketFile(At("Game/socket")));
    for (const std::string path : {"Game/file/x.dat", "Game/socket/x.dat"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Install(path, "data"));
    }
    EXPECT_EQ(ReadAll(At("Game/file")), "a file");
    EXPECT_EQ(Names(At("Game")), (std::set<std::string>{"file", "socket"}));
}

// The folder is not empty, so replacing it would lose a file. The listing also shows that the
// temporary file was removed after the failure.
TEST_F(SafeFileWriterTest, FolderAtTheTargetIsLeftAlone) {
    m_root.Write("Game/x.dat/inside", "kept");
    EXPECT_FALSE(Install("Game/x.dat", "data"));
    EXPECT_EQ(ReadAll(At("Game/x.dat/inside")), "kept");
    EXPECT_EQ(Names(At("Game")), (std::set<std::string>{"x.dat"}));
}

TEST_F(SafeFileWriterTest, ModeSaysWhetherTheFileRuns) {
    const struct {
        bool executable;
        fs::perms mode;
    } cases[] = {
        {true, fs::perms(0755)},
        {false, fs::perms(0644)},
    };
    // The second case replaces the 0755 file left by the first, so its 0644 must come from the new
    // write and not from the file it replaces.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        ASSERT_TRUE(Install("Game/KoltGame.exe", "#!/bin/sh\n", c.executable));
        EXPECT_EQ(fs::status(At("Game/KoltGame.exe")).permissions() & fs::perms::all, c.mode);
    }
}

TEST_F(SafeFileWriterTest, StaleTemporaryFromAKilledRunIsReplaced) {
    const fs::path secret = m_outside.Write("secret.txt", "secret");
    const fs::path stale = At("Game/.x.dat.zarn-part");
    const struct {
        const char* what;
        void (*plant)(const fs::path& stale, const fs::path& secret);
    } cases[] = {
        {"longer file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << std::string(5000, 'j'); }},
        {"link to a file outside", [](const fs::path& at, const fs::path& to) { fs::create_symlink(to, at); }},
        {"socket", [](const fs::path& at, const fs::path&) { ASSERT_TRUE(test::MakeSocketFile(at)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from an empty folder keeps the x.dat of one case from hiding a failed install
        // in the next.
        fs::remove_all(At("Game"));
        fs::create_directories(At("Game"));
        // The leftover takes the very name the writer tries first. Writing into it would keep old
        // bytes after "fresh", or change the secret through the link.
        c.plant(stale, secret);
        ASSERT_TRUE(Install("Game/x.dat", "fresh"));
        EXPECT_EQ(ReadAll(At("Game/x.dat")), "fresh");
        EXPECT_EQ(Names(At("Game")), (std::set<std::string>{"x.dat"}));
        EXPECT_EQ(ReadAll(secret), "secret");
    }
}

// A list that names one file twice has its second copy written while the
// first waits for its rename: each lands whole, in the order they are put in
// place, and no temporary file stays.
TEST_F(SafeFileWriterTest, TwoWritersForOneTargetAtOnceBothLand) {
    for (const bool abandonFirst : {false, true}) {
        SCOPED_TRACE(abandonFirst ? "first abandoned" : "both committed");
        SafeFileWriter first;
        SafeFileWriter second;
        ASSERT_TRUE(first.Begin(Root(), "Game/x.dat"));
        ASSERT_TRUE(WriteBytes(first, "first"));
        // The first writer still holds the usual temporary name, so this one needs another;
        // sharing it would mix the two contents.
        ASSERT_TRUE(second.Begin(Root(), "Game/x.dat"));
        ASSERT_TRUE(WriteBytes(second, "second"));
        ASSERT_TRUE(first.Flush(false));
        ASSERT_TRUE(second.Flush(false));
        if (abandonFirst) {
            // Abandoning must remove only the first writer's temporary file, as the second still
            // has to rename its own.
            first.Abandon();
        } else {
            ASSERT_TRUE(first.PutInPlace());
            EXPECT_EQ(ReadAll(At("Game/x.dat")), "first");
        }
        ASSERT_TRUE(second.PutInPlace());
        EXPECT_EQ(ReadAll(At("Game/x.dat")), "second");
        EXPECT_EQ(Names(At("Game")), (std::set<std::string>{"x.dat"}));
    }
    // The names are free again: the usual one is taken first.
    SafeFileWriter third;
    // This writer is still open when the folder is listed, so its temporary file is expected
    // there.
    ASSERT_TRUE(third.Begin(Root(), "Game/x.dat"));
    EXPECT_EQ(Names(At("Game")), (std::set<std::string>{"x.dat", ".x.dat.zarn-part"}));
}

TEST_F(SafeFileWriterTest, PathsThatCouldClimbOutAreRefused) {
    // The install folder one level down, so that a climb would land where it shows.
    const fs::path install = At("install");
    fs::create_directories(install);
    // From install, both ../x.dat and Game/../../x.dat would land in the folder above, where the
    // listing shows them. The other paths have an empty or dot part, and Begin refuses them before
    // it creates even the Game folder.
    for (const std::string path :
         {"", "/x.dat", "../x.dat", "Game/../../x.dat", "Game//x.dat", "./x.dat", "Game/", "Game/."}) {
        SCOPED_TRACE(path);
        SafeFileWriter writer;
        EXPECT_FALSE(writer.Begin(install.string(), path));
    }
    EXPECT_EQ(Names(m_root.Path()), (std::set<std::string>{"install"}));
    EXPECT_TRUE(Names(install).empty());
}

TEST_F(SafeFileWriterTest, NothingIsWrittenWithoutBegin) {
    SafeFileWriter writer;
    EXPECT_FALSE(WriteBytes(writer, "data"));
    EXPECT_FALSE(writer.Commit(false));
}

}  // namespace
}  // namespace zarn
