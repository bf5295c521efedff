/*
 * Publishes real folders in a temporary directory and compares the resulting catalog and cache
 * with the files that were written. PublisherTest holds the root and cache paths, PublishNow runs
 * Publish on them, and ExpectServedAsOnDisk unpacks the cached data again. The folders last for a
 * whole test, so a second PublishNow acts like a restart over the same cache. A refused publish
 * returns a null catalog, and the PublishSummary counters show what work was done.
 */
#include "server/Publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "server/CompressionCache.h"
#include "server/RefusedPaths.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestData.h"

namespace zarn::server {
namespace {

namespace fs = std::filesystem;

// The same size and seed give the same bytes again within one build, which lets a test rebuild the
// expected content instead of keeping it. The order in which the two sides of the + draw numbers
// is left to the compiler, so don't write down sums or hashes of the result.
std::string MakeContent(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>("abcdefgh\n"[random() % 9] + (random() % 4 == 0 ? random() % 7 : 0));
    return content;
}

// A file that can't be opened comes back as an empty vector, so the caller's size check has to
// notice it.
std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PublisherTest : public ::testing::Test {
protected:
    CatalogPtr PublishNow(PublishSummary& summary, bool prune = false) {
        PublishSettings settings;
        settings.root = root;
        settings.cache = cache;
        settings.threads = 2;
        settings.showProgress = false;
        settings.pruneCache = prune;
        return Publish(settings, std::stop_token{}, summary);
    }

    // Every entry unpacks from its cached data to the bytes of its file.
    void ExpectServedAsOnDisk(const Catalog& catalog, const std::map<std::u16string, std::string>& expected) {
        // A failed ASSERT leaves only this helper; the calling test carries on after it.
        ASSERT_EQ(catalog.Entries().size(), expected.size());
        for (const CatalogEntry& entry : catalog.Entries()) {
            const std::u16string path(PathView(entry.record.path));
            const auto it = expected.find(path);
            ASSERT_NE(it, expected.end());
            EXPECT_EQ(entry.record.size, it->second.size());
            EXPECT_EQ(entry.record.byteSum, test::ByteSumOf(it->second));
            const auto packed = ReadAll(entry.dataPath);
            EXPECT_EQ(packed.size(), entry.packedSize);
            const auto unpacked = test::Unpack(packed, entry.record.size);
            ASSERT_TRUE(unpacked.has_value());
            EXPECT_TRUE(std::equal(unpacked->begin(), unpacked->end(), it->second.begin(), it->second.end()));
            // Comparing addresses also rules out a path listed twice, since Find could return only
            // one of the two. Together with the equal counts this proves that no expected file is
            // missing.
            EXPECT_EQ(catalog.Find(entry.record.path), &entry);
        }
    }

    // Must stay declared before root and cache, whose initializers use it.
    test::TempDir tmp;
    fs::path root = tmp.Path() / "root";
    fs::path cache = tmp.Path() / "cache";
};

TEST_F(PublisherTest, ListsEveryRegularFileAndSkipsWhatCannotTravel) {
    const std::string longest(99 - 5, 'n');  // "Game\" + 94 units: exactly 99
    // The keys are paths as the catalog holds them: UTF-16 with backslashes, where the files below
    // are written with slashes and UTF-8.
    const std::map<std::u16string, std::string> expected = {
        {u"Game\\data\\a.dat", MakeContent(100000, 1)},
        {u"Game\\b.txt", "hello\n"},
        {u"Game\\empty", ""},
        {u"readme.txt", MakeContent(13, 2)},
        {u"Game\\\u00f1and\U0001F600.txt", "unicode name"},
        {u"Game\\" + std::u16string(longest.begin(), longest.end()), "longest path that fits"},
    };
    tmp.Write("root/Game/data/a.dat", expected.at(u"Game\\data\\a.dat"));
    tmp.Write("root/Game/b.txt", "hello\n");
    tmp.Write("root/Game/empty", "");
    tmp.Write("root/readme.txt", expected.at(u"readme.txt"));
    // The literal is split because a hex escape takes in every hex digit that follows: the "a" of
    // "and" would become part of \xb1.
    tmp.Write("root/Game/\xc3\xb1"
              "and\xf0\x9f\x98\x80.txt",
              "unicode name");
    tmp.Write("root/Game/" + longest, "longest path that fits");
    // Left out, each with a warning:
    tmp.Write("root/Game/" + longest + "x", "one unit too long");
    tmp.Write("root/Game/bad\xff.txt", "not UTF-8");
    tmp.Write("root/Game/back\\slash", "would be two components on the wire");
    tmp.Write("outside/secret", "never published");
    // Both targets exist, so the entries are left out for being links and not for being broken.
    fs::create_symlink(tmp.Path() / "outside/secret", root / "Game/link");
    fs::create_directory_symlink(tmp.Path() / "outside", root / "Game/linkdir");

    PublishSummary summary;
    const CatalogPtr catalog = PublishNow(summary);
    ASSERT_TRUE(catalog);
    ExpectServedAsOnDisk(*catalog, expected);
    EXPECT_EQ(summary.files, expected.size());
    // The overlong name, the invalid UTF-8, the backslash and the two links. The linked folder
    // counts once, and the file in it is not counted.
    EXPECT_EQ(summary.skipped, 5u);
    // Sorted by path, whatever order the folder listed.
    for (std::size_t i = 1; i < catalog->Entries().size(); ++i) {
        EXPECT_LT(PathView(catalog->Entries()[i - 1].record.path), PathView(catalog->Entries()[i].record.path));
    }
    PathField other{};
    SetPath(other, u"game\\b.txt");  // letter case matters
    EXPECT_EQ(catalog->Find(other), nullptr);
}

TEST_F(PublisherTest, RestartReusesTheCacheAndAChangeIsNeverServedStale) {
    tmp.Write("root/Game/a.dat", MakeContent(50000, 3));
    tmp.Write("root/Game/b.dat", MakeContent(70000, 4));
    tmp.Write("cache/.tmp-left-by-a-crash", "torn");
    PublishSummary summary;
    ASSERT_TRUE(PublishNow(summary));
    EXPECT_EQ(summary.compressed, 2u);
    EXPECT_FALSE(fs::exists(cache / ".tmp-left-by-a-crash"));

    // The summary is reused, so Publish has to start its counters afresh: compressed must fall
    // from 2 to 0.
    ASSERT_TRUE(PublishNow(summary));
    EXPECT_EQ(summary.compressed, 0u);
    EXPECT_EQ(summary.reused, 2u);

    // Same size and same modification time, different bytes.
    const fs::path changed = root / "Game/a.dat";
    // Taken before the rewrite, which would move the time. With size and time both unchanged, only
    // the content can reveal that the cached data is out of date.
    const auto stamp = fs::last_write_time(changed);
    std::string content = MakeContent(50000, 3);
    content[25000] = static_cast<char>(content[25000] + 1);
    tmp.Write("root/Game/a.dat", content);
    fs::last_write_time(changed, stamp);

    const CatalogPtr catalog = PublishNow(summary, /*prune=*/true);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(summary.compressed, 1u);
    EXPECT_EQ(summary.pruned, 1u);  // the old a.dat entry
    ExpectServedAsOnDisk(*catalog, {{u"Game\\a.dat", content}, {u"Game\\b.dat", MakeContent(70000, 4)}});
    std::size_t entries = 0;
    // Counts only the packed data, as the cache may hold other files too. The two are the new
    // a.dat and the reused b.dat.
    for (const auto& file : fs::directory_iterator(cache)) entries += file.path().extension() == ".bz2";
    EXPECT_EQ(entries, 2u);
}

TEST_F(PublisherTest, CacheMustLieOutsideTheRoot) {
    fs::create_directories(root / "Game");
    std::string error;
    EXPECT_FALSE(CheckFolders(root, root, error));
    EXPECT_FALSE(CheckFolders(root, root / "cache", error));
    // Resolves to root/Game/c, so the dots must be worked out before the paths are compared.
    EXPECT_FALSE(CheckFolders(root, root / "Game" / ".." / "Game" / "c", error));
    EXPECT_FALSE(CheckFolders(tmp.Path() / "missing", cache, error));
    EXPECT_TRUE(CheckFolders(root, cache, error)) << error;
    EXPECT_TRUE(CheckFolders(root, tmp.Path() / "root2", error)) << error;  // a prefix of the name is not inside
    PublishSummary summary;
    // PublishNow reads this member, so Publish itself is shown to refuse the folder, not just
    // CheckFolders.
    cache = root / "cache";
    EXPECT_FALSE(PublishNow(summary));
}

// Names that every launcher refuses make the whole folder unpublishable, each
// named with its reason, before a single file is compressed; names that merely
// resemble them are published.
TEST_F(PublisherTest, AFolderWithPathsLaunchersRefuseIsNotPublished) {
    // Device names count in any letter case, as a folder and before an extension. A clash in
    // letter case is reported once, against the path that sorts later: "I" comes before "i", so
    // the row for Index.html carries the message about index.html. Writing both files needs a file
    // system that tells letter case apart.
    const struct {
        const char* disk;
        const char* refusal;  // "" when the name is fine
    } cases[] = {
        {"Game/CON", "Game/CON: a name is one Windows keeps for a device"},
        {"Game/data/nul.txt", "Game/data/nul.txt: a name is one Windows keeps for a device"},
        {"Game/x.", "Game/x.: a name ends in a dot or a space"},
        {"Game/lpt1/a.dat", "Game/lpt1/a.dat: a name is one Windows keeps for a device"},
        {"Game/trailing ", "Game/trailing : a name ends in a dot or a space"},
        {"Game/a:b", "Game/a:b: holds a character Windows does not allow"},
        {"Game/a?b", "Game/a?b: holds a character Windows does not allow"},
        {"Game/*", "Game/*: holds a character Windows does not allow"},
        {"Game/tab\tname", "Game/tab\\x09name: holds a character Windows does not allow"},
        {"html/index.html", ""},
        {"html/Index.html",
         "html/index.html: differs only in letter case from html/Index.html, and the two are one file on Windows"},
        {"Game/\xd0\x90.dat", ""},  // Cyrillic capital A
        {"Game/\xd0\xb0.DAT", "Game/\xd0\xb0.DAT: differs only in letter case from Game/\xd0\x90.dat"},
        {"Game/CONSOLE", ""},
        {"Game/a.b", ""},
        {"Game/.hidden", ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        tmp.Write(std::string("root/") + c.disk, c.disk);
        if (*c.refusal != '\0') expected.push_back(c.refusal);
    }
    // Both lists are sorted because the order of the refusals is not part of the check.
    std::sort(expected.begin(), expected.end());

    std::vector<SourceFile> files;
    std::uint64_t skipped = 0;
    ASSERT_TRUE(Walk(root, files, skipped));
    // Such names are not skipped like the ones that can't travel: Walk lists them, and
    // RefusedPaths then judges them.
    EXPECT_EQ(skipped, 0u);
    std::vector<std::string> refused = RefusedPaths(files);
    std::sort(refused.begin(), refused.end());
    ASSERT_EQ(refused.size(), expected.size());
    // Only the start is compared, so a message may go on after the expected text, as the Cyrillic
    // row allows.
    for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_TRUE(refused[i].starts_with(expected[i])) << refused[i];

    EXPECT_FALSE(ListPublishable(root).has_value());
    PublishSummary summary;
    EXPECT_FALSE(PublishNow(summary));
    EXPECT_EQ(summary.compressed, 0u);
    // The iterator throws if the folder is missing, so this also relies on the refused publish
    // having created the cache.
    for (const auto& entry : fs::directory_iterator(cache)) EXPECT_NE(entry.path().extension(), ".bz2");

    // Once the bad names are gone, the rest publishes.
    for (const auto& c : cases)
        if (*c.refusal != '\0') fs::remove(root / c.disk);
    // Removing either file of a clashing pair settles it. The empty Game/lpt1 folder stays behind
    // and does no harm, since only files are listed. Of 16 rows 11 are refused, which leaves 5
    // entries.
    const CatalogPtr catalog = PublishNow(summary);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->Entries().size(), std::size(cases) - expected.size());
}

TEST_F(PublisherTest, AnEmptyRootPublishesAnEmptyList) {
    // The root has to exist, as a missing one is refused. An empty one gives a catalog without
    // entries, which is not the null of a failed publish.
    fs::create_directories(root);
    PublishSummary summary;
    const CatalogPtr catalog = PublishNow(summary);
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(catalog->Entries().empty());
}

}  // namespace
}  // namespace zarn::server
