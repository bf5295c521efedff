// The commit journal: its one spelling, every way a hostile or damaged journal
// is refused, and the next start finishing a commit that a killed run left
// half done (its renames and its drops), over real folders.
#include "update/CommitJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/InstalledFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/ManifestCheck.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Shared by the spelling test and by the roll-forward over real folders, so a change here changes
// both. The moves cover a plain temporary, one with a number (.level.dat.1.zarn-part for
// level.dat), a path outside ASCII and a file beside Game. Each temporary lies in its target's
// folder. In the half-done commit the three drops take different ways: gone.dat still has the
// digest given here, changed.dat has other content by then, and "already gone.dat" is never
// written to disk.
const CommitPlan kPlan = {6,
                          {{"Game/.KoltGame.exe.zarn-part", "Game/KoltGame.exe"},
                           {"Game/data/.level.dat.1.zarn-part", "Game/data/level.dat"},
                           {"Game/данные/.файл.zarn-part", "Game/данные/файл"},
                           {".zarn-installed.zarn-part", "zarn-installed"}},
                          {{"Game/old/deep/gone.dat", test::DigestOf("old file")},
                           {"Game/data/changed.dat", test::DigestOf("as installed")},
                           {"Game/data/already gone.dat", test::DigestOf("removed before the kill")}}};

// Compares with the text spelt out, not just with what the parser makes of it: a change made alike
// in writer and parser would pass a round trip, but fail here.
TEST(CommitJournalTest, WritesOneSpellingAndReadsItBack) {
    const std::string text = CommitJournalText(kPlan);
    // Builds a drop line as the word, the digest in hex and the path, with tabs between them. Tabs
    // are what lets a path hold spaces, as "already gone.dat" does.
    const auto drop = [](const char* content, const char* path) {
        return "drop\t" + Sha256Hex(test::DigestOf(content)) + "\t" + path + "\n";
    };
    // The order is fixed: version, release, moves, then drops, the last two in the plan's own
    // order. The parser refuses other orders, so the writer must keep to this one.
    EXPECT_EQ(text, "zarn-commit 2\nrelease 6\nGame/.KoltGame.exe.zarn-part\tGame/KoltGame.exe\n"
                    "Game/data/.level.dat.1.zarn-part\tGame/data/level.dat\n"
                    "Game/данные/.файл.zarn-part\tGame/данные/файл\n.zarn-installed.zarn-part\tzarn-installed\n" +
                        drop("old file", "Game/old/deep/gone.dat") + drop("as installed", "Game/data/changed.dat") +
                        drop("removed before the kill", "Game/data/already gone.dat"));
    EXPECT_EQ(ParseCommitJournal(text), kPlan);
    // A plan without a release has to come back as nullopt, not as release 0. The underscore is
    // there because "unsigned" is a keyword.
    const CommitPlan unsigned_ = {std::nullopt, {kPlan.moves[0]}, {}};
    EXPECT_EQ(ParseCommitJournal(CommitJournalText(unsigned_)), unsigned_);
    // Either list may be empty: a commit that only removes files is still a valid journal.
    const CommitPlan dropsOnly = {7, {}, {kPlan.drops[0]}};
    EXPECT_EQ(ParseCommitJournal(CommitJournalText(dropsOnly)), dropsOnly);
}

// Refusal means no plan at all, so a caller can't act on the good lines of a bad journal. Paths
// are judged as spelt, not by where they lead: Game/../Game/a comes down to Game/a and is refused
// all the same. Drops are held to tighter rules than moves: they must lie below Game, spelt in
// just that case, while a move may also replace zarn-installed beside it.
TEST(CommitJournalTest, AnythingButASafePlainJournalIsRefused) {
    // The current version line, so that cases built on it get past the version check and are
    // refused for what follows it.
    const std::string head = "zarn-commit 2\n";
    // A well-formed digest of 64 lower-case hex digits: a drop case built on this is refused for
    // its path or its place in the journal, not for its digest. The cases with a bad digest spell
    // out their own line.
    const std::string drop = "drop\t" + std::string(64, 'a') + "\t";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"the version before drops", "zarn-commit 1\n"},
        {"another version", "zarn-commit 3\n"},
        {"carriage returns", "zarn-commit 2\r\nGame/.a.zarn-part\tGame/a\r\n"},
        {"cut short", head + "Game/.a.zarn-part\tGame/a"},
        {"no tab", head + "Game/.a.zarn-part Game/a\n"},
        {"two tabs", head + "Game/.a.zarn-part\tGame/a\tGame/b\n"},
        {"climbs out", head + "Game/../.a.zarn-part\tGame/../a\n"},
        {"climbs out of the target only", head + "Game/.a.zarn-part\tGame/../Game/a\n"},
        {"absolute", head + "/etc/.passwd.zarn-part\t/etc/passwd\n"},
        {"empty component", head + "Game//.a.zarn-part\tGame//a\n"},
        {"dot component", head + "Game/./.a.zarn-part\tGame/./a\n"},
        {"backslash", head + "Game\\.a.zarn-part\tGame\\a\n"},
        {"into another folder", head + "Game/.a.zarn-part\tGame/bin/a\n"},
        {"temporary of another file", head + "Game/.b.zarn-part\tGame/a\n"},
        {"not a temporary", head + "Game/b\tGame/a\n"},
        {"number not a number", head + "Game/.a.x.zarn-part\tGame/a\n"},
        {"release after a move", head + "Game/.a.zarn-part\tGame/a\nrelease 6\n"},
        {"release after a drop", head + drop + "Game/a\nrelease 6\n"},
        {"two releases", head + "release 6\nrelease 7\n"},
        {"release with a leading zero", head + "release 06\n"},
        {"release not a number", head + "release six\n"},
        {"empty line", head + "\n"},
        {"a move after a drop", head + drop + "Game/b\nGame/.a.zarn-part\tGame/a\n"},
        {"drop without a digest", head + "drop\tGame/a\n"},
        {"drop with an upper-case digest", head + "drop\t" + std::string(64, 'A') + "\tGame/a\n"},
        {"drop with a short digest", head + "drop\t" + std::string(63, 'a') + "\tGame/a\n"},
        {"drop with spaces", head + "drop " + std::string(64, 'a') + " Game/a\n"},
        {"drop climbing out", head + drop + "Game/../a\n"},
        {"drop absolute", head + drop + "/etc/passwd\n"},
        {"drop outside Game", head + drop + "zarn-release\n"},
        {"drop in a folder beside Game", head + drop + "Saves/slot1.sav\n"},
        {"drop in another case of Game", head + drop + "game/a\n"},
        {"drop of Game itself", head + drop + "Game\n"},
        {"drop with a backslash", head + drop + "Game\\a\n"},
        {"drop with a tab", head + drop + "Game/a\tb\n"},
        {"drop of a device name", head + drop + "Game/CON\n"},
        {"drop with a trailing dot", head + drop + "Game/a.\n"},
        {"drop with a colon", head + drop + "Game/a:stream\n"},
        {"drop of the manifest", head + drop + "Game/zarn-manifest.txt\n"},
        {"drop of the manifest in capitals", head + drop + "Game/ZARN-MANIFEST.TXT\n"},
        {"drop of the signature", head + drop + "Game/zarn-manifest.txt.minisig\n"},
        {"drop of a file put in place", head + "Game/.a.zarn-part\tGame/a\n" + drop + "Game/a\n"},
        {"drop of a file put in place, but for case", head + "Game/.a.zarn-part\tGame/a\n" + drop + "Game/A\n"},
        {"drop twice", head + drop + "Game/b\n" + drop + "Game/b\n"},
        {"drop twice, but for case", head + drop + "Game/Данные\n" + drop + "Game/данные\n"},
    };
    // The trace names the case in a failure message, since the check itself only shows that some
    // text was accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseCommitJournal(c.text).has_value());
    }
}

// Gives each test an install folder of its own inside the temporary one. It is one level down so
// that a test can put files beside it, outside the install but still cleaned up.
class RollForwardTest : public ::testing::Test {
protected:
    std::string Root() const { return m_install.string(); }
    // The name has to agree with kCommitJournalPath, or the roll-forward would find no journal.
    void WriteJournal(const std::string& text) const { m_dir.Write("install/zarn-commit.journal", text); }

    test::TempDir m_dir;
    // Initialised from m_dir, so it must stay declared after it.
    fs::path m_install = m_dir.Path() / "install";
};

TEST_F(RollForwardTest, NoJournalTouchesNoGameFile) {
    m_dir.Write("install/Game/.a.zarn-part", "staged");
    // A record staged by a run killed before its journal was written: the
    // files it names never landed, and the record in place stays.
    m_dir.Write("install/zarn-installed", "the record in place");
    m_dir.Write("install/.zarn-installed.zarn-part", "a record that never landed");
    // The journal is what makes a commit binding. Without it the staged game file is neither
    // renamed nor deleted; only the staged record is cleared away.
    EXPECT_EQ(FinishInterruptedCommit(Root()), RollForward::NoJournal);
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/.a.zarn-part"), "staged");
    EXPECT_EQ(test::ReadWholeFile(m_install / kInstalledFilesPath), "the record in place");
    EXPECT_FALSE(fs::exists(m_install / ".zarn-installed.zarn-part"));
}

// Killed after the journal and some of the renames: the files still staged
// are put in place, the ones renamed already stay, the dropped files still
// as installed go (with the folders they leave empty, up to Game), the
// release is recorded and the journal goes.
TEST_F(RollForwardTest, AHalfDoneCommitIsFinished) {
    m_dir.Write("install/zarn-release", "5\n");
    // Its temporary is deliberately not created: a move whose source is gone must count as done,
    // not as a failure that stops the rest.
    m_dir.Write("install/Game/KoltGame.exe", "new game");  // renamed before the kill
    m_dir.Write("install/Game/data/level.dat", "old level");
    m_dir.Write("install/Game/data/.level.dat.1.zarn-part", "new level");
    // u8: the journal's paths are UTF-8, whatever the system's narrow code page.
    m_dir.Write(fs::path(u8"install/Game/данные/.файл.zarn-part"), "new file");
    m_dir.Write("install/.zarn-installed.zarn-part", "the record of release 6");
    m_dir.Write("install/zarn-installed", "the record of release 5");
    m_dir.Write("install/Game/old/deep/gone.dat", "old file");
    // Its digest is not the one kPlan gives for "as installed", so the drop must leave it alone.
    m_dir.Write("install/Game/data/changed.dat", "changed by the player");
    WriteJournal(CommitJournalText(kPlan));

    EXPECT_EQ(FinishInterruptedCommit(Root()), RollForward::Finished);
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/KoltGame.exe"), "new game");
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/data/level.dat"), "new level");
    EXPECT_EQ(test::ReadWholeFile(m_install / fs::path(u8"Game/данные/файл")), "new file");
    EXPECT_EQ(test::ReadWholeFile(m_install / kInstalledFilesPath), "the record of release 6");
    EXPECT_FALSE(fs::exists(m_install / "Game/old")) << "the folders the drop left empty go";
    EXPECT_TRUE(fs::is_directory(m_install / "Game"));
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/data/changed.dat"), "changed by the player");
    EXPECT_TRUE(test::TemporaryFilesBelow(m_install).empty());
    EXPECT_FALSE(fs::exists(m_install / kCommitJournalPath));
    // The 6 comes from the journal's release line and replaces the 5 written above.
    EXPECT_EQ(ManifestCheck::AcceptedRelease(Root()), 6u);
    // Done once: the next start finds nothing to do.
    EXPECT_EQ(FinishInterruptedCommit(Root()), RollForward::NoJournal);
}

// A journal is outside input: one that reaches out of the install folder, or
// into another folder, is refused whole, and nothing it names moves or goes.
// A folder replaced by a link since the commit is never entered either, and
// a dropped file that is a link now is not removed.
TEST_F(RollForwardTest, AHostileJournalMovesAndRemovesNothing) {
    // A sibling of the install folder, so ../outside/secret in a journal would really reach it
    // from the root.
    const fs::path outside = m_dir.Path() / "outside";
    m_dir.Write("outside/.secret.zarn-part", "planted");
    m_dir.Write("outside/secret", "kept");
    // The first case names this valid move ahead of its bad one. If "old a" survives, the whole
    // journal was checked before anything was renamed.
    m_dir.Write("install/Game/a", "old a");
    m_dir.Write("install/Game/.a.zarn-part", "new a");
    m_dir.Write("install/Game/zarn-manifest.txt", "kept");
    m_dir.Write("install/zarn-release", "5\n");
    // The true digest of outside/secret and of the manifest. With a wrong one the files would be
    // kept for not matching, and the path and link rules would go untested.
    const std::string dropKept = "drop\t" + Sha256Hex(test::DigestOf("kept")) + "\t";
    const struct {
        const char* what;
        std::string journal;
        // Refused is for text the parser rejects. A well-formed journal that meets a link on disk
        // gives Finished: that entry is skipped and the commit counts as over.
        RollForward result;
    } cases[] = {
        {"climbs out",
         "zarn-commit 2\nrelease 9\nGame/.a.zarn-part\tGame/a\n../outside/.secret.zarn-part\t../outside/secret\n",
         RollForward::Refused},
        {"absolute",
         "zarn-commit 2\n" + (outside / ".secret.zarn-part").string() + "\t" + (outside / "secret").string() + "\n",
         RollForward::Refused},
        {"into another folder", "zarn-commit 2\nGame/.a.zarn-part\tGame/bin/a\n", RollForward::Refused},
        {"through a link", "zarn-commit 2\nGame/linked/.secret.zarn-part\tGame/linked/secret\n", RollForward::Finished},
        {"drops outside Game", "zarn-commit 2\nrelease 9\n" + dropKept + "Game/../../outside/secret\n",
         RollForward::Refused},
        {"drops an absolute path", "zarn-commit 2\n" + dropKept + (outside / "secret").string() + "\n",
         RollForward::Refused},
        {"drops the signed manifest", "zarn-commit 2\n" + dropKept + "Game/zarn-manifest.txt\n", RollForward::Refused},
        {"drops through a linked folder", "zarn-commit 2\n" + dropKept + "Game/linked/secret\n", RollForward::Finished},
        {"drops a link to a file", "zarn-commit 2\n" + dropKept + "Game/secret link\n", RollForward::Finished},
    };
    // Made once, after the writes above have created Game, and shared by the cases that go through
    // a link.
    fs::create_directory_symlink(outside, m_install / "Game/linked");
    fs::create_symlink(outside / "secret", m_install / "Game/secret link");
    // The cases run over the same folders with no reset between them, so each must leave
    // everything as it found it. Only the journal is written anew, because each run removes it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteJournal(c.journal);
        EXPECT_EQ(FinishInterruptedCommit(Root()), c.result);
        EXPECT_EQ(test::ReadWholeFile(outside / "secret"), "kept");
        EXPECT_EQ(test::ReadWholeFile(outside / ".secret.zarn-part"), "planted");
        EXPECT_EQ(test::ReadWholeFile(m_install / "Game/a"), "old a");
        EXPECT_EQ(test::ReadWholeFile(m_install / "Game/.a.zarn-part"), "new a");
        EXPECT_EQ(test::ReadWholeFile(m_install / "Game/zarn-manifest.txt"), "kept");
        // Asks about the link itself; fs::exists would follow it to the target.
        EXPECT_TRUE(fs::is_symlink(m_install / "Game/secret link"));
        // Two refused cases name release 9, which must not be recorded. The cases that finish
        // carry no release line, so 5 stays there too.
        EXPECT_EQ(ManifestCheck::AcceptedRelease(Root()), 5u);
        // A refused journal is removed as well, so the next start does not meet it again.
        EXPECT_FALSE(fs::exists(m_install / kCommitJournalPath));
    }
}

}  // namespace
}  // namespace zarn
