// The real zarn-update-server's http-release command writing into a web root:
// what it writes decodes back to the published files byte for byte, a second
// publish writes only what changed, the release number follows the web root,
// names launchers refuse are refused by name, and a signed pointer verifies
// with the launcher's own minisign verifier.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "files/ByteSum.h"
#include "files/Sha256.h"
#include "release/ChunkCodec.h"
#include "release/ReleaseIndex.h"
#include "release/ReleaseLayout.h"
#include "release/ReleasePointer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MinisignTool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "update/MinisignSignature.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Runs the server program on a small folder in a temporary directory and judges the web root it
// writes by reading it back with the release parsers and the chunk decoder. Checks start at the
// pointer, which names the index by digest, and the index in turn names the chunks. The fixture
// keeps the expected files, both folders and the program's last output, so a test that changes a
// published file and then compares the whole release must change the expected files too. Random
// content comes from a fixed seed, which makes runs repeatable.
std::string RandomText(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

// A view, not a copy: the string must outlive the span and stay unchanged while it is in use.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// value() throws if the hash gives no digest, so a failure cannot pass as a digest that merely
// differs.
Sha256Digest DigestOf(const std::string& text) {
    Sha256 hash;
    hash.Add(Bytes(text).data(), text.size());
    return hash.Finish().value();
}

// The test framework builds a new fixture for each test, so every test starts with its own
// published folder and no release.
class HttpReleaseTest : public ::testing::Test {
protected:
    HttpReleaseTest() : m_root(m_dir.Path() / "published"), m_web(m_dir.Path() / "web") {
        // The contents cover different chunk cases: a small file, 3,000,000 random bytes that
        // hardly compress, an empty file with a name outside ASCII, and 700,000 equal bytes that
        // compress very well.
        m_files = {{"Game/KoltGame.exe", "MZ" + std::string(1000, 'x')},
                   {"Game/data/level.dat", RandomText(3'000'000, 1)},
                   {"Game/data/пустой", ""},
                   {"Game/text.txt", std::string(700'000, 't')}};
        for (const auto& [path, content] : m_files) m_dir.Write("published/" + path, content);
    }

    // Runs the command with `arguments` after --root and --out; its exit status.
    int Publish(const std::vector<std::string>& arguments = {}) {
        // The web root is passed as it is; what is already in it decides the release number when
        // the caller gives none.
        std::vector<std::string> args = {"http-release", "--root", m_root.string(), "--out", m_web.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return test::RunProgram(ZARN_SERVER_BINARY, args, m_output);
    }

    ReleasePointer Pointer() const {
        const PointerParse parsed = ParseReleasePointer(test::ReadWholeFile(m_web / kPointerPath));
        // The ASSERT macros need a function returning void, so a failed parse is recorded here and
        // an empty pointer is returned for the test to go on with.
        EXPECT_TRUE(parsed.pointer);
        return parsed.pointer.value_or(ReleasePointer{});
    }

    // The index the pointer names, checked against its name and size.
    ReleaseIndex Index() const {
        const ReleasePointer pointer = Pointer();
        // The path is derived from the digest in the pointer, so the size and digest checks that
        // follow show that the name, the pointer and the content agree.
        const std::string text = test::ReadWholeFile(m_web / IndexPath(pointer.index));
        EXPECT_EQ(text.size(), pointer.indexSize);
        EXPECT_EQ(DigestOf(text), pointer.index);
        const IndexParse parsed = ParseReleaseIndex(text);
        EXPECT_TRUE(parsed.index);
        return parsed.index.value_or(ReleaseIndex{});
    }

    std::set<fs::path> ChunkFiles() const {
        std::set<fs::path> files;
        // Chunk files may lie in subfolders, so the walk is recursive and leaves out the folders
        // themselves. The set compares equal whatever order the walk gives.
        for (const auto& entry : fs::recursive_directory_iterator(m_web / "chunks"))
            if (entry.is_regular_file()) files.insert(entry.path());
        return files;
    }

    // Every file of the release, put together from its decoded chunks, is the published file.
    void ExpectReleaseIsTheFolder() const {
        const ReleaseIndex index = Index();
        // Counts the index against the expected files, so an extra file in the release fails here
        // even if its content is right. A failed ASSERT leaves this helper but not the test that
        // called it.
        ASSERT_EQ(index.files.size(), m_files.size());
        for (const IndexedFile& file : index.files) {
            std::string content;
            // Chunks are joined in index order, which is their order in the file; an empty file
            // has none and stays empty.
            for (const IndexedChunk& chunk : file.chunks) {
                const std::string stored = test::ReadWholeFile(m_web / ChunkPath(chunk.sha256));
                // The stored size is that of the encoded chunk on disk, while the decoder is given
                // the plain size. The digest that names a chunk is taken from the plain bytes.
                ASSERT_EQ(stored.size(), chunk.stored);
                const auto plain = DecodeChunk(Bytes(stored), chunk.size);
                ASSERT_TRUE(plain);
                const std::string text(plain->begin(), plain->end());
                EXPECT_EQ(DigestOf(text), chunk.sha256);
                content += text;
            }
            // Works on a copy, because index paths use backslashes and the folder on disk needs
            // slashes.
            std::u16string path(PathView(file.path));
            std::replace(path.begin(), path.end(), u'\\', u'/');
            const std::string expected = test::ReadWholeFile(m_root / fs::path(path));
            EXPECT_EQ(content, expected);
            EXPECT_EQ(file.sha256, DigestOf(expected));
            // The same byte sum as the server's list gives, so the launcher's plan holds for both.
            EXPECT_EQ(file.byteSum, AddBytes(0, Bytes(expected).data(), expected.size()));
        }
    }

    // Must stay ahead of the two paths: members are initialised in the order they are declared,
    // and both paths are built from this one.
    test::TempDir m_dir;
    fs::path m_root;
    fs::path m_web;
    std::map<std::string, std::string> m_files;
    std::string m_output;
};

TEST_F(HttpReleaseTest, ReleaseDecodesToTheFilesAndAnUnchangedFolderWritesNoChunk) {
    ASSERT_EQ(Publish({"--release", "7"}), 0) << m_output;
    EXPECT_EQ(Pointer().release, 7u);
    ExpectReleaseIsTheFolder();
    EXPECT_FALSE(fs::exists(m_web / kPointerSignaturePath));
    // Without a signing key the command prints how to sign the pointer by hand, with the full path
    // of the file.
    EXPECT_NE(m_output.find("minisign -S -s KEY -m " + (m_web / kPointerPath).string()), std::string::npos) << m_output;

    const auto chunks = ChunkFiles();
    // Equal sets of names would not show a chunk written again with the same content, so the time
    // of one chunk is compared too.
    const fs::file_time_type written = fs::last_write_time(*chunks.begin());
    ASSERT_EQ(Publish(), 0) << m_output;
    EXPECT_EQ(Pointer().release, 8u) << "the number follows the web root's pointer";
    EXPECT_NE(m_output.find("chunks: 0 new"), std::string::npos) << m_output;
    EXPECT_EQ(ChunkFiles(), chunks);
    EXPECT_EQ(fs::last_write_time(*chunks.begin()), written);
    ExpectReleaseIsTheFolder();
}

TEST_F(HttpReleaseTest, AChangedFileWritesOnlyItsChangedChunks) {
    ASSERT_EQ(Publish({"--release", "1"}), 0) << m_output;
    const ReleaseIndex before = Index();
    const auto chunksBefore = ChunkFiles();

    std::string level = m_files["Game/data/level.dat"];
    // Ten bytes are replaced by ten, so the file keeps its 3,000,000 bytes and nothing behind the
    // change moves.
    level.replace(1'500'000, 10, "0123456789");
    // The expected content and the published file change together, as ExpectReleaseIsTheFolder
    // relies on both.
    m_files["Game/data/level.dat"] = level;
    m_dir.Write("published/Game/data/level.dat", level);
    ASSERT_EQ(Publish(), 0) << m_output;
    ExpectReleaseIsTheFolder();

    const ReleaseIndex after = Index();
    // Two views of the same change: the chunks the new index names that were not there before, and
    // the files that appeared in the web root. If they are equal, no needed chunk is missing and
    // no unused one was written.
    std::set<fs::path> expectedNew;
    for (std::size_t f = 0; f < after.files.size(); ++f)
        for (const IndexedChunk& chunk : after.files[f].chunks)
            if (!chunksBefore.contains(m_web / ChunkPath(chunk.sha256)))
                expectedNew.insert(m_web / ChunkPath(chunk.sha256));
    std::set<fs::path> written;
    for (const fs::path& path : ChunkFiles())
        if (!chunksBefore.contains(path)) written.insert(path);
    EXPECT_EQ(written, expectedNew);
    EXPECT_GE(written.size(), 1u);
    EXPECT_LE(written.size(), 2u) << "ten bytes changed in place touch one chunk, or two at a moved cut";
    // The first file is Game\KoltGame.exe, since its capital K sorts before the lower-case names,
    // and it was not touched.
    EXPECT_EQ(before.files[0], after.files[0]);
}

// The figures the command prints, as the test works them out from the indexes.
std::string SizeText(std::uint64_t bytes) {
    char text[32];
    // The text must match the command's to the character: 1023 gives "1023 bytes", 1536 gives "1.5
    // KiB" and 1048576 gives "1.0 MiB". Just below a MiB, 1048575 rounds to "1024.0 KiB".
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    return text;
}

// The singular is for exactly 1, so 0 gives "0 chunks".
std::string ChunkCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " chunk" : " chunks"); }

// Chunk count and stored bytes of the distinct chunks of `index` that `have` lacks.
std::pair<std::size_t, std::uint64_t> ChunksBeyond(const ReleaseIndex& index, const ReleaseIndex& have) {
    std::set<std::string> had;
    for (const IndexedFile& file : have.files)
        for (const IndexedChunk& chunk : file.chunks) had.insert(ChunkPath(chunk.sha256));
    std::set<std::string> counted;
    std::pair<std::size_t, std::uint64_t> beyond;
    for (const IndexedFile& file : index.files) {
        for (const IndexedChunk& chunk : file.chunks) {
            // insert() reports false for a chunk already counted, so one that two files share adds
            // to the count and the bytes once.
            if (had.contains(ChunkPath(chunk.sha256)) || !counted.insert(ChunkPath(chunk.sha256)).second) continue;
            ++beyond.first;
            // Adds the stored size, which is what a download transfers, not the decoded size.
            beyond.second += chunk.stored;
        }
    }
    return beyond;
}

TEST_F(HttpReleaseTest, SecondReleasePrintsWhatPlayersOfTheFirstAndNewPlayersDownload) {
    // Repeated content: a chunk used twice is downloaded once.
    m_dir.Write("published/Game/data/copy.dat", m_files["Game/data/level.dat"]);
    m_files["Game/data/copy.dat"] = m_files["Game/data/level.dat"];
    ASSERT_EQ(Publish({"--release", "4"}), 0) << m_output;
    const ReleaseIndex first = Index();
    // Compared with an empty index every distinct chunk counts, which is a fresh install. The
    // index itself is downloaded too, so its size is added to the printed figure.
    const auto [firstChunks, firstStored] = ChunksBeyond(first, {});
    EXPECT_NE(m_output.find("fresh install: " + ChunkCount(firstChunks) + ", " +
                            SizeText(firstStored + Pointer().indexSize) + "\n"),
              std::string::npos)
        << m_output;
    EXPECT_EQ(m_output.find("patch"), std::string::npos) << "nothing to patch from: " << m_output;

    std::string level = m_files["Game/data/level.dat"];
    level.replace(1'500'000, 10, "0123456789");
    // The copy keeps the old content, so the second release still needs the old chunks. That makes
    // a fresh install larger than the patch.
    m_dir.Write("published/Game/data/level.dat", level);
    ASSERT_EQ(Publish(), 0) << m_output;
    const ReleaseIndex second = Index();
    // Read after the second publish, so it is the size of the new index, which patching and new
    // players both download.
    const std::uint64_t indexSize = Pointer().indexSize;
    const auto [patchChunks, patchStored] = ChunksBeyond(second, first);
    const auto [freshChunks, freshStored] = ChunksBeyond(second, {});
    ASSERT_GE(patchChunks, 1u);
    EXPECT_LT(patchChunks, freshChunks);
    const std::string expected = "patch from release 4: " + ChunkCount(patchChunks) + ", " +
                                 SizeText(patchStored + indexSize) + " (index " + SizeText(indexSize) +
                                 "); fresh install: " + ChunkCount(freshChunks) + ", " +
                                 SizeText(freshStored + indexSize) + "\n";
    EXPECT_NE(m_output.find(expected), std::string::npos) << "expected " << expected << "in:\n" << m_output;
}

// A previous release whose index cannot be read costs only the patch figures:
// the new release is still published.
TEST_F(HttpReleaseTest, UnreadablePreviousIndexIsSaidAndTheReleaseStillPublished) {
    const struct {
        const char* what;
        void (*spoil)(const fs::path& index);
        const char* said;
    } cases[] = {
        {"index gone", [](const fs::path& index) { fs::remove(index); }, "cannot read "},
        {"index changed",
         [](const fs::path& index) {
             std::string text = test::ReadWholeFile(index);
             // Overwrites the last character without changing the length, so the size in the
             // pointer still fits and the digest is what gives the change away.
             text.back() = ' ';
             std::ofstream(index, std::ios::binary) << text;
         },
         "is not the index the pointer names"},
    };
    std::uint64_t release = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round publishes twice, so the rounds use releases 1 and 2, then 3 and 4. The
        // explicit number must be above the one the round before left behind.
        ASSERT_EQ(Publish({"--release", std::to_string(release)}), 0) << m_output;
        c.spoil(m_web / IndexPath(Pointer().index));
        // The index holds no release number, so an unchanged folder would give the same index
        // under the same name as the spoiled one. New content gives the next release an index of
        // its own.
        m_dir.Write("published/Game/text.txt", c.what);
        ASSERT_EQ(Publish(), 0) << m_output;
        // The pointer is still readable, so the number follows it although the index behind it is
        // not.
        EXPECT_EQ(Pointer().release, release + 1);
        EXPECT_NE(m_output.find("no patch figures, the previous release cannot be read: "), std::string::npos)
            << m_output;
        EXPECT_NE(m_output.find(c.said), std::string::npos) << m_output;
        EXPECT_EQ(m_output.find("patch from"), std::string::npos) << m_output;
        EXPECT_NE(m_output.find("fresh install: "), std::string::npos) << m_output;
        release += 2;
    }
}

TEST_F(HttpReleaseTest, ReleaseNumberNeverRestartsSilently) {
    ASSERT_EQ(Publish(), 1) << "a fresh web root has no release to follow";
    EXPECT_NE(m_output.find("--release N"), std::string::npos) << m_output;
    EXPECT_FALSE(fs::exists(m_web / kPointerPath));

    ASSERT_EQ(Publish({"--release", "4"}), 0) << m_output;
    // Kept to show that the two refused releases leave the pointer unchanged byte for byte.
    const std::string pointer = test::ReadWholeFile(m_web / kPointerPath);
    EXPECT_EQ(Publish({"--release", "4"}), 1) << "not above the current release";
    EXPECT_EQ(Publish({"--release", "3"}), 1) << "below the current release";
    EXPECT_NE(m_output.find("current release 4"), std::string::npos) << m_output;
    EXPECT_EQ(test::ReadWholeFile(m_web / kPointerPath), pointer);

    // Overwrites the pointer itself. With no current number to read, the command refuses to pick
    // one, but accepts one given explicitly.
    m_dir.Write("web/release.txt", "garbage\n");
    EXPECT_EQ(Publish(), 1) << "an unreadable pointer is no number to follow";
    EXPECT_EQ(Publish({"--release", "9"}), 0) << m_output;
    EXPECT_EQ(Pointer().release, 9u);
}

TEST_F(HttpReleaseTest, NamesLaunchersRefuseAreRefusedEachByName) {
    // Three different reasons in one run: a reserved device name, a trailing dot, and a name that
    // differs from text.txt in case alone. The last needs a file system that tells the two apart.
    // All three must be in the output, so the command may not stop at the first.
    m_dir.Write("published/Game/data/CON.txt", "device");
    m_dir.Write("published/Game/notes.", "trailing dot");
    m_dir.Write("published/Game/Text.txt", "case twin");
    ASSERT_EQ(Publish({"--release", "1"}), 1) << m_output;
    EXPECT_NE(m_output.find("CON.txt"), std::string::npos) << m_output;
    EXPECT_NE(m_output.find("notes."), std::string::npos) << m_output;
    EXPECT_NE(m_output.find("letter case"), std::string::npos) << m_output;
    // The names are checked before anything is published: neither a pointer nor an index folder is
    // left behind.
    EXPECT_FALSE(fs::exists(m_web / kPointerPath));
    EXPECT_FALSE(fs::exists(m_web / "indexes"));
}

TEST_F(HttpReleaseTest, SignedPointerVerifiesWithTheLaunchersVerifier) {
    test::MinisignKeyPair key;
    // A second, unrelated key shows that the verdict depends on the key and not just on a
    // well-formed signature.
    test::MinisignKeyPair stranger;
    ASSERT_TRUE(test::MakeMinisignKey(m_dir.Path(), "publisher", key));
    ASSERT_TRUE(test::MakeMinisignKey(m_dir.Path(), "stranger", stranger));
    ASSERT_EQ(Publish({"--release", "3", "--sign-key", key.secretFile.string()}), 0) << m_output;

    const std::string pointer = test::ReadWholeFile(m_web / kPointerPath);
    const MinisignParse signature = ParseMinisignSignature(test::ReadWholeFile(m_web / kPointerSignaturePath));
    ASSERT_TRUE(signature.signature);
    EXPECT_EQ(signature.signature->trustedComment, "zarn release 3");
    const auto trusted = ParseMinisignPublicKeys(key.publicLine).value();
    const auto others = ParseMinisignPublicKeys(stranger.publicLine).value();
    EXPECT_EQ(VerifyMinisign(*signature.signature, trusted, Bytes(pointer)), MinisignVerdict::Verified);
    // The signature is intact but none of the given keys made it, which is reported as an unknown
    // key.
    EXPECT_EQ(VerifyMinisign(*signature.signature, others, Bytes(pointer)), MinisignVerdict::UnknownKey);
    EXPECT_FALSE(fs::exists(m_web / "release.txt.next")) << "the signing name is gone";

    // A key minisign cannot use leaves the signed release in place.
    m_dir.Write("published/Game/text.txt", "changed");
    EXPECT_EQ(Publish({"--sign-key", (m_dir.Path() / "missing.key").string()}), 1);
    // The pointer still has the bytes that were signed, so release 3 stays current and its
    // signature still fits.
    EXPECT_EQ(test::ReadWholeFile(m_web / kPointerPath), pointer);
}

// The manifest command follows the manifest already there and, in a fresh
// folder, asks for the release number instead of starting at 1.
TEST_F(HttpReleaseTest, ManifestCommandNeedsAReleaseToFollow) {
    std::string output;
    EXPECT_EQ(test::RunProgram(ZARN_SERVER_BINARY, {"manifest", "--root", m_root.string()}, output), 1);
    EXPECT_NE(output.find("--release N"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(m_root / "Game/zarn-manifest.txt"));
    ASSERT_EQ(test::RunProgram(ZARN_SERVER_BINARY, {"manifest", "--root", m_root.string(), "--release", "12"}, output),
              0);
    // Without a number the command reads 12 from the manifest it wrote before and goes on to 13.
    ASSERT_EQ(test::RunProgram(ZARN_SERVER_BINARY, {"manifest", "--root", m_root.string()}, output), 0) << output;
    EXPECT_NE(output.find("release 13"), std::string::npos) << output;

    // The HTTP release leaves the manifest of the other protocol out.
    ASSERT_EQ(Publish({"--release", "1"}), 0) << m_output;
    // The published folder now also holds the manifest, which is not among the expected files. If
    // the release included it, the file count would be 5 instead of 4.
    ExpectReleaseIsTheFolder();
}

}  // namespace
}  // namespace zarn
