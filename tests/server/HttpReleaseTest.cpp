// The real zarn-update-server's http-release command writing into a web root:
// what it writes decodes back to the published files byte for byte, out of
// packs named by their bytes; a second publish writes only what changed, into
// one new pack, and stores again what a lost pack held; the same folder gives
// the same bytes; the download figures are what the indexes give; the release
// number follows the web root, names launchers refuse are refused by name, a
// signed pointer verifies with the launcher's own minisign verifier, and the
// reference nginx serves a chunk out of its pack as a byte range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "files/ByteSum.h"
#include "files/Sha256.h"
#include "platform/Socket.h"
#include "release/ChunkCodec.h"
#include "release/ReleaseIndex.h"
#include "release/ReleaseLayout.h"
#include "release/ReleasePointer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MinisignTool.h"
#include "tests/support/NginxProcess.h"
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

std::set<Sha256Digest> ChunkNames(const ReleaseIndex& index) {
    std::set<Sha256Digest> names;
    for (const IndexedFile& file : index.files)
        for (const IndexedChunk& chunk : file.chunks) names.insert(chunk.sha256);
    return names;
}

// Where a chunk lies, by its pack's name: what stays the same when packs are numbered anew.
struct Place {
    Sha256Digest pack{};
    std::uint64_t offset = 0;
    std::uint32_t stored = 0;
    bool operator==(const Place&) const = default;
};

std::vector<Place> PlacesOf(const ReleaseIndex& index, const IndexedFile& file) {
    std::vector<Place> places;
    for (const IndexedChunk& chunk : file.chunks)
        places.push_back({index.packs[chunk.pack].sha256, chunk.offset, chunk.stored});
    return places;
}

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
    int Publish(const std::vector<std::string>& arguments = {}) { return PublishInto(m_web, arguments); }
    int PublishInto(const fs::path& web, const std::vector<std::string>& arguments) {
        std::vector<std::string> args = {"http-release", "--root", m_root.string(), "--out", web.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return test::RunProgram(ZARN_SERVER_BINARY, args, m_output);
    }

    void Change(const std::string& path, const std::string& content) {
        m_files[path] = content;
        m_dir.Write("published/" + path, content);
    }
    // Ten bytes in the middle of the large file.
    void ChangeTenBytes() {
        std::string level = m_files["Game/data/level.dat"];
        level.replace(1'500'000, 10, "0123456789");
        Change("Game/data/level.dat", level);
    }

    ReleasePointer Pointer(const fs::path& web) const {
        const PointerParse parsed = ParseReleasePointer(test::ReadWholeFile(web / kPointerPath));
        EXPECT_TRUE(parsed.pointer);
        return parsed.pointer.value_or(ReleasePointer{});
    }
    ReleasePointer Pointer() const { return Pointer(m_web); }

    // The index the pointer names, checked against its name and size.
    std::string IndexText(const fs::path& web) const {
        const ReleasePointer pointer = Pointer(web);
        const std::string text = test::ReadWholeFile(web / IndexPath(pointer.index));
        EXPECT_EQ(text.size(), pointer.indexSize);
        EXPECT_EQ(DigestOf(text), pointer.index);
        // Launchers fetch it in the chunks' stored form, as the copy beside the pointer too.
        const std::string stored = test::ReadWholeFile(web / StoredIndexPath(pointer.index));
        EXPECT_LT(stored.size(), text.size());
        const std::vector<std::uint8_t> unpacked =
            DecodeChunk({reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()},
                        static_cast<std::uint32_t>(text.size()))
                .value_or(std::vector<std::uint8_t>{});
        EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), text);
        EXPECT_EQ(test::ReadWholeFile(web / kCurrentIndexPath), stored);
        return text;
    }
    ReleaseIndex Index(const fs::path& web) const {
        const IndexParse parsed = ParseReleaseIndex(IndexText(web));
        EXPECT_TRUE(parsed.index) << "error " << static_cast<int>(parsed.error) << " on line " << parsed.line;
        return parsed.index.value_or(ReleaseIndex{});
    }
    ReleaseIndex Index() const { return Index(m_web); }
    std::uint64_t StoredIndexSize() const { return fs::file_size(m_web / StoredIndexPath(Pointer().index)); }

    // Every file in packs/ by name, with its bytes.
    std::map<std::string, std::string> Packs(const fs::path& web) const {
        std::map<std::string, std::string> packs;
        if (!fs::exists(web / "packs")) return packs;
        for (const auto& entry : fs::directory_iterator(web / "packs"))
            packs[entry.path().filename().string()] = test::ReadWholeFile(entry.path());
        return packs;
    }
    std::set<std::string> PackNames() const {
        std::set<std::string> names;
        for (const auto& [name, bytes] : Packs(m_web)) names.insert(name);
        return names;
    }

    // Every pack the index names is a file of its own (no link) of the size
    // the index gives, named by the SHA-256 of its bytes; nothing else is in packs/.
    void ExpectEveryPackInPlace(const ReleaseIndex& index, const fs::path& web) const {
        for (const IndexedPack& pack : index.packs) {
            const fs::path path = web / PackPath(pack.sha256);
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
            const std::string bytes = test::ReadWholeFile(path);
            EXPECT_EQ(bytes.size(), pack.size) << path;
            EXPECT_EQ(DigestOf(bytes), pack.sha256) << path;
        }
        for (const auto& [name, bytes] : Packs(web)) EXPECT_NE(name.front(), '.') << "a temporary file is left";
    }

    // Every file of the release, put together from its chunks read out of their
    // packs and decoded, is the published file.
    void ExpectReleaseIsTheFolder() const {
        const ReleaseIndex index = Index();
        ExpectEveryPackInPlace(index, m_web);
        const std::map<std::string, std::string> packs = Packs(m_web);
        ASSERT_EQ(index.files.size(), m_files.size());
        for (const IndexedFile& file : index.files) {
            std::string content;
            for (const IndexedChunk& chunk : file.chunks) {
                const std::string& pack = packs.at(fs::path(PackPath(index.packs[chunk.pack].sha256)).filename());
                const auto plain = DecodeChunk(Bytes(pack.substr(chunk.offset, chunk.stored)), chunk.size);
                ASSERT_TRUE(plain);
                const std::string text(plain->begin(), plain->end());
                EXPECT_EQ(DigestOf(text), chunk.sha256);
                content += text;
            }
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

TEST_F(HttpReleaseTest, ReleaseDecodesToTheFilesAndAnUnchangedFolderWritesNoPack) {
    // What a killed run left behind goes.
    m_dir.Write("web/packs/.1.new.pack.zarn-part", "half a pack");
    m_dir.Write("web/indexes/.0123.idx.zarn-part", "half an index");
    ASSERT_EQ(Publish({"--release", "7"}), 0) << m_output;
    EXPECT_EQ(Pointer().release, 7u);
    ExpectReleaseIsTheFolder();
    EXPECT_FALSE(fs::exists(m_web / "indexes/.0123.idx.zarn-part"));
    EXPECT_FALSE(fs::exists(m_web / "chunks"));
    EXPECT_FALSE(fs::exists(m_web / kPointerSignaturePath));
    EXPECT_NE(m_output.find("minisign -S -s KEY -m " + (m_web / kPointerPath).string()), std::string::npos) << m_output;

    const auto packs = PackNames();
    ASSERT_EQ(packs.size(), 1u) << "3.7 MB of files fill one pack";
    const fs::file_time_type written = fs::last_write_time(m_web / "packs" / *packs.begin());
    ASSERT_EQ(Publish(), 0) << m_output;
    EXPECT_EQ(Pointer().release, 8u) << "the number follows the web root's pointer";
    EXPECT_NE(m_output.find("chunks: 0 new (0.0 MiB written in 0 new packs), "), std::string::npos) << m_output;
    EXPECT_EQ(PackNames(), packs);
    EXPECT_EQ(fs::last_write_time(m_web / "packs" / *packs.begin()), written);
    ExpectReleaseIsTheFolder();
}

TEST_F(HttpReleaseTest, AChangedFileWritesOneSmallPackOfItsChangedChunksOnly) {
    ASSERT_EQ(Publish({"--release", "1"}), 0) << m_output;
    const ReleaseIndex before = Index();
    const auto packsBefore = PackNames();

    ChangeTenBytes();
    ASSERT_EQ(Publish(), 0) << m_output;
    ExpectReleaseIsTheFolder();
    const ReleaseIndex after = Index();
    std::set<std::string> written;
    std::ranges::set_difference(PackNames(), packsBefore, std::inserter(written, written.end()));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(m_output.find(" written in 1 new pack), "), std::string::npos) << m_output;

    // The new pack holds exactly the chunks the first release lacks, back to back.
    const std::set<Sha256Digest> had = ChunkNames(before);
    std::map<std::uint64_t, std::uint32_t> inNewPack;  // offset: stored size
    for (const IndexedFile& file : after.files) {
        for (const IndexedChunk& chunk : file.chunks) {
            const bool isNew = !had.contains(chunk.sha256);
            EXPECT_EQ(fs::path(PackPath(after.packs[chunk.pack].sha256)).filename() == *written.begin(), isNew);
            if (isNew) inNewPack[chunk.offset] = chunk.stored;
        }
    }
    ASSERT_GE(inNewPack.size(), 1u);
    EXPECT_LE(inNewPack.size(), 2u) << "ten bytes changed in place touch one chunk, or two at a moved cut";
    std::uint64_t end = 0;
    for (const auto& [offset, stored] : inNewPack) {
        EXPECT_EQ(offset, end);
        end = offset + stored;
    }
    EXPECT_EQ(end, Packs(m_web).at(*written.begin()).size());
    // The unchanged files' chunks stay where they were.
    for (const std::size_t f : {0, 2, 3}) EXPECT_EQ(PlacesOf(after, after.files[f]), PlacesOf(before, before.files[f]));
}

TEST_F(HttpReleaseTest, TheSameFolderGivesTheSameIndexAndPacksInTwoEmptyWebRoots) {
    // Small packs, so that several are written from chunks compressed on several threads at once.
    ASSERT_EQ(PublishInto(m_web, {"--release", "1", "--pack-size", "1"}), 0) << m_output;
    const fs::path other = m_dir.Path() / "other web";
    ASSERT_EQ(PublishInto(other, {"--release", "1", "--pack-size", "1"}), 0) << m_output;
    EXPECT_EQ(IndexText(other), IndexText(m_web));
    EXPECT_EQ(Packs(other), Packs(m_web));
    const ReleaseIndex index = Index();
    EXPECT_GE(index.packs.size(), 3u);
    for (const IndexedPack& pack : index.packs) EXPECT_LE(pack.size, 1024u * 1024u);
    ExpectReleaseIsTheFolder();
}

TEST_F(HttpReleaseTest, APackLostFromTheWebRootHasItsChunksStoredAgain) {
    const struct {
        const char* what;
        void (*spoil)(const fs::path& pack);
    } cases[] = {
        {"removed", [](const fs::path& pack) { fs::remove(pack); }},
        {"cut short", [](const fs::path& pack) { fs::resize_file(pack, fs::file_size(pack) - 1); }},
        {"a link in its place",
         [](const fs::path& pack) {
             fs::rename(pack, pack.parent_path().parent_path() / "moved.pack");
             fs::create_symlink("../moved.pack", pack);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_web = m_dir.Path() / ("web" + std::to_string(n++));
        ASSERT_EQ(Publish({"--release", "1", "--pack-size", "1"}), 0) << m_output;
        const ReleaseIndex before = Index();
        ASSERT_GE(before.packs.size(), 3u);
        const IndexedPack lost = before.packs[1];
        std::set<Sha256Digest> lostChunks;
        for (const IndexedFile& file : before.files)
            for (const IndexedChunk& chunk : file.chunks)
                if (chunk.pack == 1) lostChunks.insert(chunk.sha256);
        c.spoil(m_web / PackPath(lost.sha256));

        ChangeTenBytes();
        ASSERT_EQ(Publish({"--pack-size", "1"}), 0) << m_output;
        EXPECT_NE(
            m_output.find("1 pack of the previous release is missing or not of its size: its chunks are stored again"),
            std::string::npos)
            << m_output;
        // Stored anew: the lost pack's chunks and the changed ones.
        const std::set<Sha256Digest> had = ChunkNames(before);
        std::size_t fresh = 0;
        for (const Sha256Digest& name : ChunkNames(Index())) fresh += lostChunks.contains(name) || !had.contains(name);
        EXPECT_NE(m_output.find("chunks: " + std::to_string(fresh) + " new "), std::string::npos) << m_output;
        ExpectReleaseIsTheFolder();  // every pack it names is there, the lost one's chunks in new ones
        Change("Game/data/level.dat", RandomText(3'000'000, 1));
    }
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

std::string Counted(std::size_t count, const std::string& what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// What a launcher that has the chunks of `have` downloads for `index`: the
// text "N chunks in M requests" and the stored bytes. It fetches each distinct
// chunk it lacks, and asks for runs of them that lie back to back in one pack
// with one request while that stays within 2 MiB.
std::pair<std::string, std::uint64_t> Download(const ReleaseIndex& index, const ReleaseIndex& have) {
    const std::set<Sha256Digest> had = ChunkNames(have);
    std::map<std::uint32_t, std::map<std::uint64_t, std::uint32_t>> lacking;  // pack: offset: stored
    std::set<Sha256Digest> counted;
    std::uint64_t bytes = 0;
    for (const IndexedFile& file : index.files) {
        for (const IndexedChunk& chunk : file.chunks) {
            if (had.contains(chunk.sha256) || !counted.insert(chunk.sha256).second) continue;
            lacking[chunk.pack][chunk.offset] = chunk.stored;
            bytes += chunk.stored;
        }
    }
    std::size_t requests = 0;
    for (const auto& [pack, chunks] : lacking) {
        std::uint64_t end = 0;
        std::uint64_t requested = 0;
        for (const auto& [offset, stored] : chunks) {
            if (requested == 0 || offset != end || requested + stored > 2 * 1024 * 1024) {
                ++requests;
                requested = 0;
            }
            requested += stored;
            end = offset + stored;
        }
    }
    return {Counted(counted.size(), "chunk") + " in " + Counted(requests, "request"), bytes};
}

TEST_F(HttpReleaseTest, SecondReleasePrintsWhatPlayersOfTheFirstAndNewPlayersDownload) {
    // Repeated content: a chunk used twice is downloaded once.
    Change("Game/data/copy.dat", m_files["Game/data/level.dat"]);
    ASSERT_EQ(Publish({"--release", "4"}), 0) << m_output;
    const ReleaseIndex first = Index();
    const auto [firstChunks, firstStored] = Download(first, {});
    EXPECT_GT(firstStored, 2u * 1024 * 1024) << "more than one request's worth";
    EXPECT_NE(
        m_output.find("fresh install: " + firstChunks + ", " + SizeText(firstStored + StoredIndexSize()) + "\n"),
        std::string::npos)
        << "expected " << firstChunks << " in:\n"
        << m_output;
    EXPECT_EQ(m_output.find("patch"), std::string::npos) << "nothing to patch from: " << m_output;

    ChangeTenBytes();
    ASSERT_EQ(Publish(), 0) << m_output;
    const ReleaseIndex second = Index();
    // Launchers fetch the index in its stored form.
    const std::uint64_t indexSize = StoredIndexSize();
    const auto [patchChunks, patchStored] = Download(second, first);
    const auto [freshChunks, freshStored] = Download(second, {});
    const std::string expected = "patch from release 4: " + patchChunks + ", " + SizeText(patchStored + indexSize) +
                                 " (index " + SizeText(indexSize) + "); fresh install: " + freshChunks + ", " +
                                 SizeText(freshStored + indexSize) + "\n";
    EXPECT_NE(m_output.find(expected), std::string::npos) << "expected " << expected << "in:\n" << m_output;
}

// One GET on a connection of its own, with `headers` ("Name: value\r\n" each):
// the whole answer, head and body.
std::string Get(std::uint16_t port, const std::string& path, const std::string& headers = "") {
    const platform::SocketHandle socket = platform::CreateTcpSocket();
    if (!socket.Valid() || !platform::Connect(socket, platform::Ipv4Address{{127, 0, 0, 1}}, port)) return "";
    platform::SetIoTimeouts(socket, 20'000);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" + headers + "\r\n";
    for (std::size_t sent = 0; sent < request.size();) {
        const platform::IoResult result = platform::SendSome(socket, request.data() + sent, request.size() - sent);
        if (result.status != platform::IoStatus::Bytes) return "";
        sent += result.bytes;
    }
    std::string answer;
    char buffer[64 * 1024];
    for (platform::IoResult result;
         (result = platform::ReceiveSome(socket, buffer, sizeof buffer)).status == platform::IoStatus::Bytes;)
        answer.append(buffer, result.bytes);
    return answer;
}

// The reference nginx (deploy/nginx/) answers a launcher's range request for a
// run of chunks with exactly their stored bytes, cacheable for a year.
TEST_F(HttpReleaseTest, NginxServesARunOfChunksOutOfItsPack) {
    ASSERT_EQ(Publish({"--release", "1"}), 0) << m_output;
    const ReleaseIndex index = Index();
    const IndexedFile& level = index.files[1];
    ASSERT_GE(level.chunks.size(), 4u);
    const IndexedChunk& first = level.chunks[1];
    const IndexedChunk& last = level.chunks[3];
    ASSERT_EQ(first.pack, last.pack);
    const std::uint64_t end = last.offset + last.stored;  // past the run
    test::NginxProcess nginx;
    ASSERT_TRUE(nginx.Start(m_web)) << nginx.ErrorLog();

    const std::string packPath = "/" + PackPath(index.packs[first.pack].sha256);
    const std::string answer =
        Get(nginx.Port(), packPath,
            "Range: bytes=" + std::to_string(first.offset) + "-" + std::to_string(end - 1) + "\r\n");
    const std::size_t bodyAt = answer.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos) << answer.substr(0, 200);
    const std::string head = answer.substr(0, bodyAt);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206")) << head;
    EXPECT_NE(head.find("Content-Range: bytes " + std::to_string(first.offset) + "-" + std::to_string(end - 1) + "/" +
                        std::to_string(index.packs[first.pack].size)),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("Cache-Control: public, max-age=31536000, immutable"), std::string::npos) << head;
    const std::string body = answer.substr(bodyAt + 4);
    ASSERT_EQ(body.size(), end - first.offset);
    std::size_t at = 0;
    for (std::size_t i = 1; i <= 3; ++i) {
        const IndexedChunk& chunk = level.chunks[i];
        const auto plain = DecodeChunk(Bytes(body.substr(at, chunk.stored)), chunk.size);
        ASSERT_TRUE(plain);
        EXPECT_EQ(DigestOf(std::string(plain->begin(), plain->end())), chunk.sha256);
        at += chunk.stored;
    }
    EXPECT_NE(Get(nginx.Port(), "/" + std::string(kPointerPath)).find("Cache-Control: no-cache"), std::string::npos);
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
    m_dir.Write("published/Game/data/CON.txt", "device");
    m_dir.Write("published/Game/notes.", "trailing dot");
    m_dir.Write("published/Game/Text.txt", "case twin");
    ASSERT_EQ(Publish({"--release", "1"}), 1) << m_output;
    EXPECT_NE(m_output.find("CON.txt"), std::string::npos) << m_output;
    EXPECT_NE(m_output.find("notes."), std::string::npos) << m_output;
    EXPECT_NE(m_output.find("letter case"), std::string::npos) << m_output;
    EXPECT_FALSE(fs::exists(m_web / kPointerPath));
    EXPECT_FALSE(fs::exists(m_web / "indexes"));
    EXPECT_FALSE(fs::exists(m_web / "packs"));
}

TEST_F(HttpReleaseTest, BadOptionValuesAreRefusedBeforeAnythingIsWritten) {
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--pack-size", "0"},
             {"--pack-size", "4097"},
             {"--pack-size", "64M"},
             {"--level", "23"},
             {"--average-chunk", "1000"},
             {"--pack-size"},
         }) {
        std::vector<std::string> args = {"--release", "1"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(Publish(args), 2) << options[0] << "\n" << m_output;
        EXPECT_NE(m_output.find(options[0]), std::string::npos) << m_output;
        EXPECT_FALSE(fs::exists(m_web));
    }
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
