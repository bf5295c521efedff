// Unpacking a downloaded file into place, on real folders and through the
// install pipeline the engine uses: what lands on disk for good data, and that
// bad data or an unwritable place leaves everything as it was.
#include "update/InstallFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files/SafeFileWriter.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/update/UpdateTestSupport.h"

namespace zarn {
namespace {

using test::RecordOf;
using test::TemporaryFilesBelow;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

using test::Pack;

// Wraps the pipeline call so the tests read as one install. A null `expected` becomes an empty
// optional, so no publisher's digest goes along with the file; a pointer passes a copy of the
// digest. The tests compare the returned optional with a plain InstallResult, and an empty one
// equals none of them, so a run that gives no result fails the expectation.
std::optional<InstallResult> InstallFile(const FileRecord& entry, std::span<const std::uint8_t> packed,
                                         const std::string& root, const Sha256Digest* expected = nullptr) {
    return test::InstallThroughPipeline(entry, packed, root,
                                        expected ? std::optional<Sha256Digest>(*expected) : std::nullopt);
}

// The mask keeps the set-id and sticky bits beside the nine permission bits, so a stray one of
// those would also make the exact comparison fail.
fs::perms ModeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

class InstallFileTest : public ::testing::Test {
protected:
    InstallFileTest() {
        fs::create_directories(m_root);
        fs::create_directories(m_outside);
    }

    // Must stay above the two paths: members are initialised in the order they are declared, and
    // both paths are built from `m_dir.Path()`.
    test::TempDir m_dir;
    fs::path m_root = m_dir.Path() / "install";
    // A sibling of the install folder in the same temporary directory. The tests point links here
    // to see whether anything reaches through them.
    fs::path m_outside = m_dir.Path() / "outside";
};

TEST_F(InstallFileTest, GoodDataLandsWholeWithItsMode) {
    // 0644 in octal; `kExecutable` below adds the three execute bits and makes it 0755. The record
    // handed over carries no mode in these cases, so the expected mode follows from the content: a
    // leading "#!" or ELF signature gives 0755, while a lone '#' or "ELF" further in stays 0644.
    constexpr auto kPlain =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    constexpr auto kExecutable = kPlain | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    struct Case {
        const char* what;
        std::u16string path;
        std::string content;
        std::string oldContent;  // empty: no file there before
        fs::perms mode;
    };
    // The cases share one install folder that is not emptied between them, so each needs a path of
    // its own. "\x7f" stands in a literal apart from "ELF" because a hex escape takes in all the
    // hex digits after it, and 'E' is one. The length 7 counts 1 + 3 + 3 bytes.
    const Case cases[] = {
        {"new folders on the way", u"Game\\a\\b\\c.dat", "nested", "", kPlain},
        {"no backslash: the install folder itself", u"readme.txt", "read me", "", kPlain},
        {"empty file", u"Game\\empty", "", "", kPlain},
        {"replaces a longer file without a tail", u"Game\\x.dat", "short", std::string(50000, 'o'), kPlain},
        {"a script", u"Game\\run.sh", "#!/bin/sh\necho hi\n", "", kExecutable},
        {"an ELF program", u"Game\\KoltGame.exe",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7) +
             test::RandomBytes(100, 7),
         "", kExecutable},
        {"a lone '#'", u"Game\\hash", "#", "", kPlain},
        {"\"ELF\" later in the file", u"Game\\later",
         "x\x7f"
         "ELF",
         "", kPlain},
        {"several megabytes, many unpacked pieces", u"Game\\big.bin", test::RandomBytes(3 << 20, 7), "", kPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies the UTF-16 units one by one into chars, which is right only for ASCII paths. The
        // record keeps its backslashes; only the path used to look at the disk gets slashes.
        std::string disk(c.path.begin(), c.path.end());
        std::replace(disk.begin(), disk.end(), '\\', '/');
        if (!c.oldContent.empty()) m_dir.Write("install/" + disk, c.oldContent);

        EXPECT_EQ(InstallFile(RecordOf(c.path, c.content), Pack(c.content), m_root.string()), InstallResult::Installed);
        EXPECT_EQ(test::ReadRegularFile(m_root / disk), c.content);
        EXPECT_EQ(ModeOf(m_root / disk), c.mode);
    }
    EXPECT_TRUE(TemporaryFilesBelow(m_root).empty());
}

TEST_F(InstallFileTest, FailuresLeaveTheOldFileAndNothingElse) {
    const std::string content = "new contents of the file";
    const Bytes packed = Pack(content);
    const FileRecord good = RecordOf(u"Game\\data\\x.dat", content);
    struct Case {
        const char* what;
        // Receives copies of the good record and packed data, so a case damages just what it
        // names.
        std::function<void(FileRecord&, Bytes&)> spoil;
        std::function<void()> prepare;
        InstallResult result;
    };
    const auto noSpoil = [](FileRecord&, Bytes&) {};
    const auto oldFile = [this] { m_dir.Write("install/Game/data/x.dat", "old"); };
    // The first six cases spoil the input, the last three the place. The content is 24 bytes, so
    // the size cases list 25 and 23. In the byte-sum case the stream unpacks to the right length,
    // which leaves the sum as the only thing that differs.
    const Case cases[] = {
        {"not bzip2 at all", [](FileRecord&, Bytes& p) { p = BytesOf("garbage, not a stream"); }, oldFile,
         InstallResult::BadData},
        {"stream cut short", [](FileRecord&, Bytes& p) { p.resize(p.size() / 2); }, oldFile, InstallResult::BadData},
        {"a corrupt byte", [](FileRecord&, Bytes& p) { p[p.size() / 2] ^= 0x55; }, oldFile, InstallResult::BadData},
        {"listed one byte longer", [](FileRecord& e, Bytes&) { ++e.size; }, oldFile, InstallResult::BadData},
        {"listed one byte shorter", [](FileRecord& e, Bytes&) { --e.size; }, oldFile, InstallResult::BadData},
        {"listed with another sum", [](FileRecord& e, Bytes&) { ++e.byteSum; }, oldFile, InstallResult::BadData},
        {"a folder where the file goes", noSpoil, [this] { m_dir.Write("install/Game/data/x.dat/inside", "old"); },
         InstallResult::WriteFailed},
        {"a file where a folder goes", noSpoil, [this] { m_dir.Write("install/Game/data", "old"); },
         InstallResult::WriteFailed},
        {"a linked folder pointing outside", noSpoil,
         [this] {
             // The record's path runs through `Game/data`, so following this link would put x.dat
             // into `m_outside`.
             fs::create_directories(m_root / "Game");
             fs::create_directory_symlink(m_outside, m_root / "Game/data");
         },
         InstallResult::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // `remove_all` deletes a symlink itself and not its target, so clearing the root after the
        // linked case leaves `m_outside` standing.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        c.prepare();
        FileRecord entry = good;
        Bytes data = packed;
        c.spoil(entry, data);

        EXPECT_EQ(InstallFile(entry, data, m_root.string()), c.result);
        // Whatever stood there before is still there, as it was.
        EXPECT_EQ(test::ReadRegularFile(m_root / "Game/data/x.dat").value_or("old"), "old");
        // The cases lay out different paths, so a path with no regular file counts as "old" here;
        // one that can be read must hold the old content.
        EXPECT_EQ(test::ReadRegularFile(m_root / "Game/data/x.dat/inside").value_or("old"), "old");
        EXPECT_TRUE(TemporaryFilesBelow(m_root).empty());
        EXPECT_TRUE(fs::is_empty(m_outside));
    }
}

// With the publisher's SHA-256, content that passes the size and byte-sum
// checks is still refused unless it is exactly the publisher's.
TEST_F(InstallFileTest, PublishersDigestDecidesBeforeTheRename) {
    const std::string content = "the publisher's build";
    std::string twin = content;  // same size, same byte sum
    // 't' (116) becomes 'u' (117) and 'h' (104) becomes 'g' (103): both pairs add up to 220, so
    // the record made from `content` fits the twin as well.
    ++twin[0];
    --twin[1];
    Sha256 hash;
    hash.Add(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    const Sha256Digest digest = hash.Finish().value();
    const FileRecord entry = RecordOf(u"Game\\KoltGame.exe", content);

    m_dir.Write("install/Game/KoltGame.exe", "old");
    // NotPublished, not BadData, shows that the twin got past the size and sum checks and was
    // stopped by the digest.
    EXPECT_EQ(InstallFile(entry, Pack(twin), m_root.string(), &digest), InstallResult::NotPublished);
    EXPECT_EQ(test::ReadRegularFile(m_root / "Game/KoltGame.exe"), "old");
    EXPECT_TRUE(TemporaryFilesBelow(m_root).empty());

    // The same record and digest now succeed over the old file, so the refusal before left nothing
    // that blocks another try.
    EXPECT_EQ(InstallFile(entry, Pack(content), m_root.string(), &digest), InstallResult::Installed);
    EXPECT_EQ(test::ReadRegularFile(m_root / "Game/KoltGame.exe"), content);
}

TEST_F(InstallFileTest, DataThatIsNoStreamMakesNoFolder) {
    EXPECT_EQ(InstallFile(RecordOf(u"Game\\new\\x.dat", "x"), BytesOf("garbage"), m_root.string()),
              InstallResult::BadData);
    // The fixture makes only the install folder, so even `Game` would be a trace of this attempt.
    EXPECT_FALSE(fs::exists(m_root / "Game"));
}

// A stream that fails once data has come out (folders made, temporary file
// begun) takes away the folders it made, and only those.
TEST_F(InstallFileTest, StreamFailingMidwayRemovesTheFoldersItMade) {
    const std::string content = test::RandomBytes(50000, 3);
    FileRecord wrongSum = RecordOf(u"Game\\old\\new\\deeper\\x.dat", content);
    // The stream itself is sound, and a wrong sum shows only once all 50000 bytes are out, which
    // is after the folders have been made.
    wrongSum.byteSum += 1;
    m_dir.Write("install/Game/old/keep.txt", "kept");
    EXPECT_EQ(InstallFile(wrongSum, Pack(content), m_root.string()), InstallResult::BadData);
    // Checking `new` covers `deeper` inside it. `old` was there before with a file in it and has
    // to stay.
    EXPECT_FALSE(fs::exists(m_root / "Game/old/new"));
    EXPECT_EQ(test::ReadRegularFile(m_root / "Game/old/keep.txt"), "kept");
}

// What killed runs left: our own temporaries (".NAME.zarn-part") go, at any
// depth; nothing else does, not even names that merely look alike, and no
// link is followed.
TEST_F(InstallFileTest, LeftoverTemporariesAreRemovedAndNothingElse) {
    m_dir.Write("install/Game/.a.bin.zarn-part", "half");
    m_dir.Write("install/Game/data/deep/.b.dat.zarn-part", "half");
    // Near misses, in order: a finished file, no leading dot, text after the suffix, no name
    // between dot and suffix, and a longer suffix.
    const char* const kept[] = {"Game/a.bin", "Game/c.zarn-part", "Game/.d.zarn-part.bak", "Game/.zarn-part",
                                "Game/data/.e.zarn-partial"};
    for (const char* path : kept) m_dir.Write(std::string("install/") + path, "mine");
    // The name matches exactly, so only the refusal to follow `Game/link` keeps this file.
    m_dir.Write("outside/.f.zarn-part", "not below Game");
    fs::create_directory_symlink(m_outside, m_root / "Game/link");
    fs::create_directory(m_root / "Game/.g.zarn-part");  // a folder, not a file

    RemoveLeftoverTemporaries(m_root.string(), "Game");

    EXPECT_FALSE(fs::exists(m_root / "Game/.a.bin.zarn-part"));
    EXPECT_FALSE(fs::exists(m_root / "Game/data/deep/.b.dat.zarn-part"));
    for (const char* path : kept) EXPECT_EQ(test::ReadRegularFile(m_root / path), "mine") << path;
    EXPECT_TRUE(fs::exists(m_outside / ".f.zarn-part"));
    EXPECT_TRUE(fs::is_directory(m_root / "Game/.g.zarn-part"));
}

}  // namespace
}  // namespace zarn
