/*
 * Checks that a snapshot survives the trip to text and back, that damaged text is refused with a
 * specific error, and that a store on disk commits, loads, opens and prunes snapshots. The first
 * two tests share one three-file sample, and the damage cases search its encoded text for fixed
 * literals, so a change to the sample can break them. The store test builds its own one-file
 * snapshots in a temporary folder and runs as one sequence, where later steps rely on the state
 * earlier ones left.
 */
#include "server/Snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/SnapshotStore.h"
#include "tests/support/TempDir.h"

namespace zarn::server {
namespace {

// Builds a record with no real content behind it. Every digest byte is digestByte, so 1 gives a
// hex digest of repeated "01", which the damage cases find as "0101". The byte sum is derived from
// the size: 300 gives 2100.
SnapshotFile File(std::u16string_view path, std::uint8_t digestByte, std::uint32_t packed, std::uint32_t size) {
    SnapshotFile file;
    SetPath(file.record.path, path);
    file.record.size = size;
    file.record.byteSum = size * 7;
    file.sha256.fill(digestByte);
    file.packedSize = packed;
    return file;
}

Snapshot Sample() {
    Snapshot snapshot;
    snapshot.publishedUnix = 1797000000;
    // The paths carry a space, a percent sign, non-ASCII letters and a newline, which a line-based
    // text format has to escape to read them back unchanged.
    snapshot.files = {File(u"Game\\KoltGame.exe", 1, 100, 300), File(u"Game\\with space\\100%\\ünï.dat", 2, 14, 0),
                      File(u"Game\\line\nbreak", 3, 40, 5)};
    // The id is made from the file list too, so the files must be filled in first. It takes
    // milliseconds, hence the factor of 1000.
    snapshot.id = MakeSnapshotId(snapshot.publishedUnix * 1000, snapshot.files);
    return snapshot;
}

// The closing id comparison uses 999 and 1000 because the digit count changes there: as unpadded
// text, "999" would sort after "1000".
TEST(SnapshotTest, RoundTripKeepsEveryField) {
    const Snapshot snapshot = Sample();
    ASSERT_TRUE(IsSnapshotId(snapshot.id));
    const auto parsed = ParseSnapshot(EncodeSnapshot(snapshot));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->id, snapshot.id);
    EXPECT_EQ(parsed->publishedUnix, snapshot.publishedUnix);
    // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(parsed->files.size(), snapshot.files.size());
    for (std::size_t i = 0; i < snapshot.files.size(); ++i) {
        EXPECT_EQ(PathView(parsed->files[i].record.path), PathView(snapshot.files[i].record.path));
        EXPECT_EQ(parsed->files[i].record.size, snapshot.files[i].record.size);
        EXPECT_EQ(parsed->files[i].record.byteSum, snapshot.files[i].record.byteSum);
        EXPECT_EQ(parsed->files[i].sha256, snapshot.files[i].sha256);
        EXPECT_EQ(parsed->files[i].packedSize, snapshot.files[i].packedSize);
    }
    // Ids sort by publish time.
    EXPECT_LT(MakeSnapshotId(999, snapshot.files), MakeSnapshotId(1000, snapshot.files));
}

// Every way a snapshot file can be damaged on its way (cut short by a copy,
// edited, written by something else) is refused, never half taken.
TEST(SnapshotTest, DamagedTextIsRefused) {
    const std::string good = EncodeSnapshot(Sample());
    // Everything before the end line, which is the part the digest covers.
    const auto body = good.substr(0, good.rfind("end "));
    // Altered content under a matching end line: only the fields can refuse it.
    const auto sealed = [](std::string text) {
        ContentDigest digest;
        ContentFacts facts;
        digest.Add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        digest.Finish(facts);
        return text + "end " + ToHex(facts.sha256) + "\n";
    };
    // Changes the first match only, then reseals. The literal must occur in the body: otherwise
    // find returns npos and replace throws.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = body;
        text.replace(text.find(from), from.size(), to);
        return sealed(text);
    };
    // "resealed as is" is the control: it shows that sealed() matches the encoder, so the other
    // resealed cases fail for their edited field and not for the digest.
    const struct {
        const char* name;
        std::string text;
        SnapshotError error;
    } cases[] = {
        {"empty", "", SnapshotError::NoEnd},
        {"cut in the middle", good.substr(0, good.size() / 2), SnapshotError::NoEnd},
        {"cut before the end line", body, SnapshotError::NoEnd},
        {"last newline missing", good.substr(0, good.size() - 1), SnapshotError::NoEnd},
        {"one byte changed",
         [&] {
             std::string t = good;
             t[good.find("Kolt")] = 'k';
             return t;
         }(),
         SnapshotError::DigestMismatch},
        {"a line dropped",
         [&] {
             std::string t = good;
             const auto at = t.find("0101");
             // Erases through the newline as well, so no blank line stays behind; the old end line
             // remains and no longer matches.
             t.erase(at, t.find('\n', at) + 1 - at);
             return t;
         }(),
         SnapshotError::DigestMismatch},
        {"resealed as is", sealed(body), SnapshotError::None},
        {"another format", replaced("zarn-snapshot 1", "zarn-snapshot 2"), SnapshotError::BadHeader},
        {"id with a path in it", replaced("id 0", "id ../"), SnapshotError::BadHeader},
        {"more files than counted", replaced("files 3", "files 2"), SnapshotError::CountMismatch},
        {"fewer files than counted", replaced("files 3", "files 4"), SnapshotError::CountMismatch},
        {"upper-case digest", replaced("0101", "0A01"), SnapshotError::BadLine},
        {"negative size", replaced(" 300 ", " -300 "), SnapshotError::BadLine},
        {"broken escape", replaced("%25", "%2"), SnapshotError::BadPath},
        {"path too long", replaced("KoltGame.exe", std::string(120, 'x')), SnapshotError::BadPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so an error left by the previous one cannot satisfy the check.
        SnapshotError error = SnapshotError::None;
        EXPECT_EQ(ParseSnapshot(c.text, &error).has_value(), c.error == SnapshotError::None);
        EXPECT_EQ(error, c.error) << SnapshotErrorName(error);
    }
}

// A store's pointer moves only to whole snapshots; pruning keeps what the
// kept snapshots use.
TEST(SnapshotTest, StoreCommitsLoadsAndPrunes) {
    test::TempDir tmp;
    const auto cache = tmp.Path() / "cache";
    std::filesystem::create_directories(cache);
    const SnapshotStore store(cache);
    EXPECT_FALSE(store.CurrentId().has_value());

    std::vector<Snapshot> published;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        Snapshot snapshot;
        // A different n gives a different digest, so no two snapshots share a cache entry and
        // pruning one snapshot frees exactly one.
        snapshot.files = {File(u"Game\\a.dat", n, 4, 1)};
        // The entry is named by its digest and holds four bytes, equal to the packed size of 4
        // given above.
        tmp.Write("cache/" + ToHex(snapshot.files[0].sha256) + ".bz2", "BZh9");
        snapshot.id = MakeSnapshotId(1000 * n, snapshot.files);
        std::string error;
        ASSERT_TRUE(store.Commit(snapshot, error)) << error;
        EXPECT_EQ(store.CurrentId(), snapshot.id);
        published.push_back(snapshot);
    }
    std::string error;
    const auto loaded = store.Load(published[2].id, error);
    ASSERT_TRUE(loaded.has_value()) << error;
    const CatalogPtr catalog = store.OpenCatalog(*loaded, true, error);
    ASSERT_NE(catalog, nullptr) << error;
    EXPECT_EQ(catalog->SnapshotId(), published[2].id);
    EXPECT_EQ(catalog->Entries().size(), 1u);

    EXPECT_EQ(store.Prune(2), 1u);  // the oldest snapshot's entry
    EXPECT_FALSE(store.Load(published[0].id, error).has_value());
    EXPECT_TRUE(store.Load(published[1].id, error).has_value());

    // An entry of the wrong length is never served.
    tmp.Write("cache/" + ToHex(published[2].files[0].sha256) + ".bz2", "BZh");
    // "BZh" is three bytes where the snapshot records 4. The snapshot loaded earlier is still in
    // memory, so only the entry differs.
    EXPECT_EQ(store.OpenCatalog(*loaded, false, error), nullptr);
    EXPECT_NE(error.find("another length"), std::string::npos) << error;
    // Neither is a pointer that names no snapshot id.
    tmp.Write("cache/current", "../../etc/passwd\n");
    EXPECT_FALSE(store.CurrentId().has_value());
}

}  // namespace
}  // namespace zarn::server
