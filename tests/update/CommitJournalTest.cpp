// The commit journal: its one spelling, every way a hostile or damaged journal
// is refused, and the next start finishing a commit that a killed run left
// half done, over real folders.
#include "update/CommitJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "update/ManifestCheck.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Release 6 with three moves, each from a temporary name to its final name in the same folder.
// They cover a temporary without a number, one with a number (".1"), and names outside ASCII.
const CommitPlan kPlan = {6,
                          {{"Game/.KoltGame.exe.zarn-part", "Game/KoltGame.exe"},
                           {"Game/data/.level.dat.1.zarn-part", "Game/data/level.dat"},
                           {"Game/данные/.файл.zarn-part", "Game/данные/файл"}}};

// Comparing with literal text pins the format itself: a header line, an optional release line,
// then one line per move with a tab between source and target. A round trip alone would still pass
// if writer and parser changed together.
TEST(CommitJournalTest, WritesOneSpellingAndReadsItBack) {
    const std::string text = CommitJournalText(kPlan);
    EXPECT_EQ(text,
              "zarn-commit 1\nrelease 6\nGame/.KoltGame.exe.zarn-part\tGame/KoltGame.exe\n"
              "Game/data/.level.dat.1.zarn-part\tGame/data/level.dat\nGame/данные/.файл.zarn-part\tGame/данные/файл\n");
    EXPECT_EQ(ParseCommitJournal(text), kPlan);
    // A plan without a release must come back as nullopt, not as release 0.
    const CommitPlan unsigned_ = {std::nullopt, {kPlan.moves[0]}};
    EXPECT_EQ(ParseCommitJournal(CommitJournalText(unsigned_)), unsigned_);
}

// Most cases take a well-formed journal and break one thing, so that the refusal can be put down
// to the rule named in `what`. A rule loosened in the parser shows up as the one trace that fails.
TEST(CommitJournalTest, AnythingButASafePlainJournalIsRefused) {
    const std::string head = "zarn-commit 1\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"other version", "zarn-commit 2\n"},
        {"carriage returns", "zarn-commit 1\r\nGame/.a.zarn-part\tGame/a\r\n"},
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
        {"two releases", head + "release 6\nrelease 7\n"},
        {"release with a leading zero", head + "release 06\n"},
        {"release not a number", head + "release six\n"},
        {"empty line", head + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseCommitJournal(c.text).has_value());
    }
}

// The install folder is a subfolder of the temporary one, which leaves room beside it for files
// that must not be touched. m_dir has to be declared before m_install, whose initializer uses its
// path.
class RollForwardTest : public ::testing::Test {
protected:
    std::string Root() const { return m_install.string(); }
    // The name is spelled out here, while the tests check for the journal through
    // kCommitJournalPath; the two must agree.
    void WriteJournal(const std::string& text) const { m_dir.Write("install/zarn-commit.journal", text); }

    test::TempDir m_dir;
    fs::path m_install = m_dir.Path() / "install";
};

// A staged file alone does not prove that a commit had begun, so without a journal it must be
// neither moved into place nor deleted.
TEST_F(RollForwardTest, NoJournalTouchesNothing) {
    m_dir.Write("install/Game/.a.zarn-part", "staged");
    EXPECT_EQ(FinishInterruptedCommit(Root()), RollForward::NoJournal);
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/.a.zarn-part"), "staged");
}

// Killed after the journal and some of the renames: the files still staged
// are put in place, the ones renamed already stay, the release is recorded
// and the journal goes.
TEST_F(RollForwardTest, AHalfDoneCommitIsFinished) {
    m_dir.Write("install/zarn-release", "5\n");
    // Its temporary is missing, as after a finished rename. The roll-forward must take this as
    // done and not as an error.
    m_dir.Write("install/Game/KoltGame.exe", "new game");  // renamed before the kill
    // Here the old target and the staged file both exist, so the rename has to replace a file; the
    // third move has no target yet.
    m_dir.Write("install/Game/data/level.dat", "old level");
    m_dir.Write("install/Game/data/.level.dat.1.zarn-part", "new level");
    m_dir.Write("install/Game/данные/.файл.zarn-part", "new file");
    WriteJournal(CommitJournalText(kPlan));

    EXPECT_EQ(FinishInterruptedCommit(Root()), RollForward::Finished);
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/KoltGame.exe"), "new game");
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/data/level.dat"), "new level");
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/данные/файл"), "new file");
    EXPECT_TRUE(test::TemporaryFilesBelow(m_install).empty());
    EXPECT_FALSE(fs::exists(m_install / kCommitJournalPath));
    // The folder started at release 5, so 6 can only come from the journal's release line.
    EXPECT_EQ(ManifestCheck::AcceptedRelease(Root()), 6u);
    // Done once: the next start finds nothing to do.
    EXPECT_EQ(FinishInterruptedCommit(Root()), RollForward::NoJournal);
}

// A journal is outside input: one that reaches out of the install folder, or
// into another folder, is refused whole, and nothing it names moves. A
// folder replaced by a link since the commit is never entered either.
TEST_F(RollForwardTest, AHostileJournalMovesNothing) {
    // A sibling of the install folder, so "../outside" seen from there leads exactly here.
    const fs::path outside = m_dir.Path() / "outside";
    // Each staged file has a target with different content, so a rename that wrongly happens
    // changes what both reads below return.
    m_dir.Write("outside/.secret.zarn-part", "planted");
    m_dir.Write("outside/secret", "kept");
    m_dir.Write("install/Game/a", "old a");
    m_dir.Write("install/Game/.a.zarn-part", "new a");
    m_dir.Write("install/zarn-release", "5\n");
    const struct {
        const char* what;
        std::string journal;
        RollForward result;
    } cases[] = {
        {"climbs out", "zarn-commit 1\nrelease 9\nGame/.a.zarn-part\tGame/a\n../outside/.secret.zarn-part\t../outside/secret\n",
         RollForward::Refused},
        {"absolute", "zarn-commit 1\n" + (outside / ".secret.zarn-part").string() + "\t" + (outside / "secret").string() + "\n",
         RollForward::Refused},
        {"into another folder", "zarn-commit 1\nGame/.a.zarn-part\tGame/bin/a\n", RollForward::Refused},
        {"through a link", "zarn-commit 1\nGame/linked/.secret.zarn-part\tGame/linked/secret\n", RollForward::Finished},
    };
    // The link makes Game/linked/secret lead to outside/secret. That journal's text breaks no
    // spelling rule, so it is not refused: the result is Finished, and only the check of the real
    // folders keeps the files in place.
    fs::create_directory_symlink(outside, m_install / "Game/linked");
    // The cases share one set of folders. This works because each must leave the files, the
    // release and the absence of a journal as it found them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteJournal(c.journal);
        EXPECT_EQ(FinishInterruptedCommit(Root()), c.result);
        EXPECT_EQ(test::ReadWholeFile(outside / "secret"), "kept");
        EXPECT_EQ(test::ReadWholeFile(outside / ".secret.zarn-part"), "planted");
        // The first journal begins with a valid move of this very file. Its old content shows that
        // the whole journal is checked before the first rename.
        EXPECT_EQ(test::ReadWholeFile(m_install / "Game/a"), "old a");
        EXPECT_EQ(test::ReadWholeFile(m_install / "Game/.a.zarn-part"), "new a");
        // The first journal also names release 9, which must not be recorded when its moves are
        // refused.
        EXPECT_EQ(ManifestCheck::AcceptedRelease(Root()), 5u);
        // The journal is removed after a refusal as well, so the next start does not meet it
        // again.
        EXPECT_FALSE(fs::exists(m_install / kCommitJournalPath));
    }
}

}  // namespace
}  // namespace zarn
