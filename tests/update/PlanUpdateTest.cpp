// Which server entries the launcher downloads, judged against real files in a
// fresh install folder.
#include "update/PlanUpdate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/WirePath.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

using test::RecordOf;

namespace fs = std::filesystem;

// A path that is not valid UTF-16 shows up as "?", so it fails the comparison in a test instead of
// throwing.
std::vector<std::string> Paths(const std::vector<FileRecord>& records) {
    std::vector<std::string> paths;
    for (const FileRecord& record : records) paths.push_back(Utf16ToUtf8(PathView(record.path)).value_or("?"));
    return paths;
}

class PlanUpdateTest : public ::testing::Test {
protected:
    void Local(const std::string& relative, std::string_view content) { m_dir.Write(relative, content); }

    // PlanUpdate is given no folder: it looks below the current one, which m_workingFolder has
    // set. The list starts empty, so the result holds this call's choices only.
    std::vector<std::string> Plan(const std::vector<FileRecord>& server) {
        std::vector<FileRecord> update;
        PlanUpdate(server, update);
        return Paths(update);
    }

    test::TempDir m_dir;
    // Must stay below m_dir, whose path it needs when it is built. Members are destroyed in
    // reverse order, so it also goes before the folder does.
    test::ScopedWorkingFolder m_workingFolder{m_dir.Path()};
};

TEST_F(PlanUpdateTest, DownloadsWhatIsMissingOrDiffersAndLeavesUnlistedFilesAlone) {
    Local("Game/B", std::string(20, 'b'));
    Local("Game/C", "ccccd");  // same size as the server's, other sum
    Local("Game/D", "only here");
    const std::vector<FileRecord> server{RecordOf(u"Game\\A", std::string(10, 'a')),
                                         RecordOf(u"Game\\B", std::string(20, 'b')), RecordOf(u"Game\\C", "ccccc")};

    // ElementsAre also fixes the order, which is that of the server's list.
    EXPECT_THAT(Plan(server), ::testing::ElementsAre("Game\\A", "Game\\C"));
    EXPECT_TRUE(fs::exists("Game/D"));
}

// One server entry against one local file: is it downloaded?
TEST_F(PlanUpdateTest, JudgesPathSizeAndSum) {
    struct Case {
        const char* what;
        const char* localFile;  // below the install folder; null for none
        std::string localContent;
        std::u16string serverPath;
        std::string serverContent;
        bool downloaded;
    };
    // The byte sums behind the rows: "abc" gives 97 + 98 + 99 = 294 and "abd" 295, while "abc"
    // with a zero byte stays at 294 and differs in size alone. That string needs its explicit
    // length of 4, or it would end at the zero.
    const Case cases[] = {
        {"identical", "Game/x.dat", "abc", u"Game\\x.dat", "abc", false},
        {"identical, nested", "Game/a/b/x.dat", "abc", u"Game\\a\\b\\x.dat", "abc", false},
        {"identical, empty", "Game/x.dat", "", u"Game\\x.dat", "", false},
        {"missing", nullptr, "", u"Game\\x.dat", "abc", true},
        {"same size, other sum", "Game/x.dat", "abd", u"Game\\x.dat", "abc", true},
        // A trailing zero byte keeps the sum and changes the size.
        {"same sum, other size", "Game/x.dat", std::string("abc\0", 4), u"Game\\x.dat", "abc", true},
        {"letter case differs", "Game/X.dat", "abc", u"Game\\x.dat", "abc", true},
        {"outside Game is never scanned", "x.dat", "abc", u"x.dat", "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own empty folder, made current in place of the fixture's, so no file
        // of an earlier case can satisfy a later one.
        test::TempDir dir;
        test::ScopedWorkingFolder folder(dir.Path());
        if (c.localFile != nullptr) dir.Write(c.localFile, c.localContent);
        const auto planned = Plan({RecordOf(c.serverPath, c.serverContent)});
        EXPECT_EQ(planned.size(), c.downloaded ? 1u : 0u);
    }
}

TEST_F(PlanUpdateTest, EmptyOrMissingSidesAndRepeatedEntries) {
    EXPECT_THAT(Plan({RecordOf(u"Game\\a", "1"), RecordOf(u"Game\\b", "2")}),
                ::testing::ElementsAre("Game\\a", "Game\\b"))
        << "no Game folder at all";
    Local("Game/a", "1");
    // A local file that the server does not list adds nothing to the plan.
    EXPECT_THAT(Plan({}), ::testing::IsEmpty());
    // A path listed twice is judged twice, and fetched twice when it differs.
    EXPECT_THAT(Plan({RecordOf(u"Game\\b", "2"), RecordOf(u"Game\\a", "1"), RecordOf(u"Game\\b", "2")}),
                ::testing::ElementsAre("Game\\b", "Game\\b"));
}

TEST_F(PlanUpdateTest, AppendsToTheGivenList) {
    std::vector<FileRecord> update{RecordOf(u"earlier", "")};
    // The earlier entry has no local file either, yet it stays first and is not judged again: the
    // call only adds behind what is there.
    PlanUpdate({RecordOf(u"Game\\new", "n")}, update);
    EXPECT_THAT(Paths(update), ::testing::ElementsAre("earlier", "Game\\new"));
}

TEST_F(PlanUpdateTest, WritesTheScanTimeToTheDebugOutputEveryRun) {
    for (const bool withFiles : {false, true}) {
        if (withFiles) Local("Game/a", "1");
        ::testing::internal::CaptureStderr();
        // Even an empty server list must produce the line, since the scan runs regardless. The
        // first pass has no Game folder, the second has one file.
        Plan({});
        // The pattern has to match the whole captured text, so a second line or any other output
        // fails the test too.
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::MatchesRegex("Time = [0-9]+\\.[0-9][0-9][0-9] ms\n"));
    }
}

}  // namespace
}  // namespace zarn
