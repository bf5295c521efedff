// Updates from an HTTP release: the real zarn-update-server http-release
// command publishes into a web root, a real nginx on 127.0.0.1 serves it, and
// the engine installs from it through the system's HTTP library. A release
// installs exactly, fetching each chunk once in ranges of its packs, and a
// second run fetches nothing from the packs (nginx's access log says); every way of serving something else ends in its own error with no
// wrong file in place and the game not started; a dropped link is retried;
// a stop ends the download at once and leaves nothing half-written. A patch
// fetches exactly the chunks the install lacks: a renamed or copied file is
// made from the installed one (the index kept at the landing places its
// chunks), which a changed copy or a damaged kept index never turns into a
// wrong byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "files/InstalledFiles.h"
#include "files/Sha256.h"
#include "release/PackRanges.h"
#include "release/ReleaseIndex.h"
#include "release/ReleaseLayout.h"
#include "release/ReleasePointer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CuttingRelay.h"
#include "tests/support/MinisignTool.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/ChunkStore.h"
#include "update/InstalledIndex.h"
#include "update/ManifestCheck.h"
#include "update/PublisherKeys.h"
#include "update/UpdateWorker.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::Error;
using test::Text;

// Path below the folder -> the SHA-256 of its content (short to print, exact to compare).
using FileMap = std::map<std::string, std::string>;

std::string Fingerprint(std::string_view content) { return Sha256Hex(test::DigestOf(content)); }

FileMap Contents(const fs::path& folder) {
    FileMap files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = Fingerprint(test::ReadWholeFile(entry.path()));
    return files;
}

FileMap Fingerprints(const std::map<std::string, std::string>& contents) {
    FileMap files;
    for (const auto& [path, content] : contents) files[path] = Fingerprint(content);
    return files;
}

// The stored bytes of the distinct chunks of `index` that `counts` (every chunk without it).
std::uint64_t ChunkBytes(const ReleaseIndex& index, const std::function<bool(const IndexedChunk&)>& counts = {}) {
    std::map<Sha256Digest, std::uint64_t> chunks;
    for (const IndexedFile& file : index.files)
        for (const IndexedChunk& chunk : file.chunks)
            if (!counts || counts(chunk)) chunks[chunk.sha256] = chunk.stored;
    std::uint64_t bytes = 0;
    for (const auto& [name, stored] : chunks) bytes += stored;
    return bytes;
}

// What a patch from `before` to `after` must fetch: the chunks `after` names
// and `before` does not (the publisher's "patch from release N" figure, the index aside).
std::uint64_t NewChunkBytes(const ReleaseIndex& before, const ReleaseIndex& after) {
    std::set<Sha256Digest> old;
    for (const IndexedFile& file : before.files)
        for (const IndexedChunk& chunk : file.chunks) old.insert(chunk.sha256);
    return ChunkBytes(after, [&](const IndexedChunk& chunk) { return !old.contains(chunk.sha256); });
}

// What the engine says of each run on the diagnostic channel: the files it
// cut to find chunks, and those whose chunks the kept index placed instead.
struct LocalUse {
    std::size_t cut = 0;
    std::size_t placed = 0;
};
std::vector<LocalUse> LocalUses(const std::string& diagnostics) {
    static const std::regex line("Local chunks = ([0-9]+) files cut, ([0-9]+) placed by the installed index");
    std::vector<LocalUse> uses;
    for (auto match = std::sregex_iterator(diagnostics.begin(), diagnostics.end(), line);
         match != std::sregex_iterator(); ++match)
        uses.push_back({std::stoul((*match)[1]), std::stoul((*match)[2])});
    return uses;
}

// Every file in `installed` is one of `before`'s or `published`'s, whole: nothing
// half-written, nothing foreign.
void ExpectEachFileOldOrNew(const FileMap& installed, const FileMap& before, const FileMap& published) {
    for (const auto& [path, content] : installed) {
        const auto old = before.find(path);
        const auto now = published.find(path);
        const bool known = (old != before.end() && old->second == content) ||
                           (now != published.end() && now->second == content);
        EXPECT_TRUE(known) << path << " is neither the old file nor the published one";
    }
}

class HttpUpdateTest : public ::testing::Test {
protected:
    HttpUpdateTest() {
        // Larger than one round of requests (it goes on over several), small
        // files, an empty one, two equal ones (one chunk serves both), a
        // name in Cyrillic, folders.
        m_files = {{"Game/KoltGame.exe", "MZ" + test::RandomBytes(300'000, 1)},
                   {"Game/data/big.pak", test::RandomBytes(20'000'000, 2)},
                   {"Game/data/level1.dat", std::string(900'000, 'l')},
                   {"Game/data/level2.dat", std::string(900'000, 'l')},
                   {"Game/data/пустой", ""},
                   {"Game/lang/ru.txt", "привет\n"}};
        for (const auto& [path, content] : m_files) m_dir.Write("published/" + path, content);
        EXPECT_TRUE(test::MakeMinisignKey(m_dir.Path() / "keys", "publisher", m_key));
        EXPECT_TRUE(test::MakeMinisignKey(m_dir.Path() / "keys", "stranger", m_stranger));
        fs::create_directories(m_web);
        fs::create_directories(m_install / "Game");
        EXPECT_TRUE(m_nginx.Start(m_web)) << m_nginx.ErrorLog();
    }

    FileMap Published() const {
        FileMap files;
        for (const auto& [path, content] : m_files)
            files[fs::path(path).lexically_relative("Game").string()] = Fingerprint(content);
        return files;
    }
    FileMap Installed() const { return Contents(m_install / "Game"); }

    int Release(std::vector<std::string> arguments = {}) {
        std::vector<std::string> args = {"http-release", "--root", m_published.string(), "--out", m_web.string()};
        // A fresh web root has no release to follow: the first is number 1.
        if (!fs::exists(m_web / kPointerPath)) args.insert(args.end(), {"--release", "1"});
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::string output;
        const int status = test::RunProgram(ZARN_SERVER_BINARY, args, output);
        EXPECT_EQ(status, 0) << output;
        return status;
    }
    void SignedRelease() { Release({"--sign-key", m_key.secretFile.string()}); }

    ReleasePointer Pointer() const {
        return ParseReleasePointer(test::ReadWholeFile(m_web / kPointerPath)).pointer.value_or(ReleasePointer{});
    }
    // Replaces the pointer with `pointer`, signed by `key`.
    void RewritePointer(const ReleasePointer& pointer, const test::MinisignKeyPair& key) {
        m_dir.Write(fs::path("web") / kPointerPath, WriteReleasePointer(pointer).value());
        ASSERT_TRUE(test::MinisignSign(key, m_web / kPointerPath));
    }

    UpdateSetup Setup(bool withKeys) const {
        UpdateSetup setup{.installFolder = m_install.string(), .retryPausesMs = {50, 100, 200}};
        if (withKeys) setup.publisherKeys = ParsePublisherKeys(m_key.publicLine);
        setup.http = http::HttpFetcherSettings{.baseUrl = m_nginx.BaseUrl()};
        return setup;
    }
    std::string Run(const UpdateSetup& setup, test::RecordingSink& sink) {
        UpdateWorker worker(sink, setup);
        EXPECT_TRUE(worker.Begin());
        EXPECT_TRUE(sink.WaitForEnd(std::chrono::seconds(120)));
        return sink.Outcome();
    }
    std::string Run(const UpdateSetup& setup) {
        test::RecordingSink sink;
        return Run(setup, sink);
    }
    // A run, and what it said of the local chunks it used.
    std::string Run(const UpdateSetup& setup, std::vector<LocalUse>& uses) {
        ::testing::internal::CaptureStderr();
        const std::string outcome = Run(setup);
        uses = LocalUses(::testing::internal::GetCapturedStderr());
        return outcome;
    }
    // Publishes `path` (below the published folder) with `content`, in the next release.
    void Change(const std::string& path, const std::string& content) {
        m_files[path] = content;
        m_dir.Write("published/" + path, content);
    }
    void Remove(const std::string& path) {
        m_files.erase(path);
        fs::remove(m_published / path);
    }

    ReleaseIndex Index() const {
        return ParseReleaseIndex(test::ReadWholeFile(m_web / IndexPath(Pointer().index))).index.value();
    }
    // The requests for ranges of packs so far, and the bytes nginx sent for them.
    std::size_t Requests() const { return m_nginx.AccessLog().size(); }
    std::size_t PackRequests() const {
        const std::vector<test::AccessLogEntry> log = m_nginx.AccessLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const test::AccessLogEntry& entry) {
            return entry.path.starts_with("/packs/");
        }));
    }
    std::size_t Requests(std::string_view prefix) const {
        const std::vector<test::AccessLogEntry> log = m_nginx.AccessLog();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const test::AccessLogEntry& entry) {
            return entry.path.starts_with(prefix);
        }));
    }
    std::uint64_t PackBytesSent() const {
        std::uint64_t bytes = 0;
        for (const test::AccessLogEntry& entry : m_nginx.AccessLog())
            if (entry.path.starts_with("/packs/")) bytes += entry.bodyBytesSent;
        return bytes;
    }

    test::TempDir m_dir;
    fs::path m_published = m_dir.Path() / "published";
    fs::path m_web = m_dir.Path() / "web";
    fs::path m_install = m_dir.Path() / "install";
    std::map<std::string, std::string> m_files;
    test::MinisignKeyPair m_key;
    test::MinisignKeyPair m_stranger;
    test::NginxProcess m_nginx;
};

TEST_F(HttpUpdateTest, InstallsTheReleaseExactlyAndASecondRunFetchesNoChunk) {
    // An older install: one file out of date, one of the player's own.
    m_dir.Write("install/Game/data/level1.dat", "old level");
    m_dir.Write("install/Game/saves/slot1.sav", "the player's own");
    Release();

    test::RecordingSink sink;
    ASSERT_EQ(Run(Setup(false), sink), "done");
    FileMap expected = Published();
    expected["saves/slot1.sav"] = Fingerprint("the player's own");
    EXPECT_EQ(Installed(), expected);
    // A launcher without the publisher's key says once that it does not check.
    const auto statuses = sink.Statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Text(kTextUnsignedRelease)), 1);
    // Every chunk the install lacked fetched once (the two equal files share
    // theirs), in ranges of consecutive chunks rather than one request each.
    std::map<Sha256Digest, std::uint64_t> lacked;
    for (const IndexedFile& file : Index().files)
        for (const IndexedChunk& chunk : file.chunks) lacked[chunk.sha256] = chunk.stored;
    std::uint64_t lackedBytes = 0;
    for (const auto& [name, stored] : lacked) lackedBytes += stored;
    EXPECT_EQ(PackBytesSent(), lackedBytes);
    const std::size_t requests = PackRequests();
    EXPECT_LT(requests, lacked.size());
    // The index came with the pointer: its copy beside it is the one named.
    EXPECT_EQ(Requests("/indexes/"), 0u);

    const std::size_t copies = Requests("/release.idx");
    EXPECT_EQ(copies, 1u);
    ASSERT_EQ(Run(Setup(false)), "done");
    EXPECT_EQ(PackRequests(), requests) << "the second run fetched chunks again";
    // The pointer names the index kept at the landing: nothing but the pointer is fetched.
    EXPECT_EQ(Requests("/release.idx"), copies);
    EXPECT_EQ(Requests("/indexes/"), 0u);
    EXPECT_EQ(Requests("/release.txt"), 2u);
    EXPECT_EQ(Installed(), expected);
}

TEST_F(HttpUpdateTest, SignedReleaseInstallsAndEachRefusalLeavesTheGameAsItWas) {
    const FileMap before = {{"KoltGame.exe", "an old game"}, {"data/level1.dat", "old level"}};
    struct Case {
        const char* name;
        std::function<void()> serve;  // after a signed release: what the server really serves
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"as signed", [] {}, "done"},
        {"signed by a stranger", [&] { RewritePointer(Pointer(), m_stranger); }, Error(kTextNotSigned)},
        {"expired",
         [&] {
             ReleasePointer pointer = Pointer();
             pointer.expires = UnixTimeNow() - 60;
             RewritePointer(pointer, m_key);
         },
         Error(kTextUpdateExpired)},
        {"older than the accepted release", [&] { m_dir.Write("install/zarn-release", "9\n"); },
         Error(kTextUpdateOlder)},
        {"an index that is not the one signed",
         [&] {
             // What launchers fetch: the stored index and its copy beside the pointer.
             for (const fs::path& index : {m_web / StoredIndexPath(Pointer().index), m_web / kCurrentIndexPath}) {
                 std::string stored = test::ReadWholeFile(index);
                 stored[stored.size() / 2] ^= 0x20;
                 m_dir.Write(fs::relative(index, m_dir.Path()), stored);
             }
         },
         Error(kTextUpdateMismatch)},
        {"a stale copy of the index beside the pointer: the named one serves",
         [&] { m_dir.Write(fs::relative(m_web / kCurrentIndexPath, m_dir.Path()), "zarn-index 2\n"); }, "done"},
        {"no signature", [&] { fs::remove(m_web / kPointerSignaturePath); }, Error(kTextNotSigned)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_install);
        fs::remove_all(m_web);
        for (const auto& [path, content] : before) m_dir.Write("install/Game/" + path, content);
        // nginx keeps indexes open (they never change in a web root): each case's release is another.
        m_files["Game/case.txt"] = c.name;
        m_dir.Write("published/Game/case.txt", c.name);
        SignedRelease();
        c.serve();
        EXPECT_EQ(Run(Setup(true)), c.outcome);
        if (c.outcome == "done") {
            EXPECT_EQ(Installed(), Published());
            EXPECT_EQ(ManifestCheck::AcceptedRelease(m_install.string()), Pointer().release);
        } else {
            EXPECT_EQ(Installed(), Fingerprints(before));
        }
    }
}

TEST_F(HttpUpdateTest, ABrokenChunkEndsInItsErrorWithNothingWrongInstalled) {
    const FileMap before = {{"KoltGame.exe", "an old game"}};
    struct Case {
        const char* name;
        std::function<void(const fs::path& pack, const IndexedChunk& chunk)> damage;
        std::string outcome;
    };
    // Each case damages the pack that holds a chunk, at that chunk.
    const std::vector<Case> cases = {
        {"changed on the server",
         [&](const fs::path& pack, const IndexedChunk& chunk) {
             std::string stored = test::ReadWholeFile(pack);
             stored[chunk.offset + chunk.stored / 2] ^= 0x55;
             m_dir.Write(fs::relative(pack, m_dir.Path()), stored);
         },
         Error(kTextInternalError4)},
        {"missing (404)", [](const fs::path& pack, const IndexedChunk&) { fs::remove(pack); },
         Error(kTextInternalError2)},
        {"cut short in the middle of it",
         [&](const fs::path& pack, const IndexedChunk& chunk) {
             const std::string stored = test::ReadWholeFile(pack);
             m_dir.Write(fs::relative(pack, m_dir.Path()), stored.substr(0, chunk.offset + chunk.stored / 2));
         },
         Error(kTextInternalError3)},
    };
    // nginx keeps packs open (they never change in a web root): each case publishes other ones.
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_install);
        fs::remove_all(m_web);
        for (const auto& [path, content] : before) m_dir.Write("install/Game/" + path, content);
        m_files["Game/data/big.pak"] = test::RandomBytes(20'000'000, ++seed);
        m_dir.Write("published/Game/data/big.pak", m_files["Game/data/big.pak"]);
        SignedRelease();
        // A chunk of the large file, which the run reaches after the smaller ones.
        const ReleaseIndex index = Index();
        const auto big = std::find_if(index.files.begin(), index.files.end(), [](const IndexedFile& file) {
            return file.size == 20'000'000;
        });
        ASSERT_NE(big, index.files.end());
        ASSERT_GT(big->chunks.size(), 10u);
        const IndexedChunk& chunk = big->chunks[10];
        c.damage(m_web / PackPath(index.packs[chunk.pack].sha256), chunk);

        EXPECT_EQ(Run(Setup(true)), c.outcome);
        // The files staged before the broken one did not land either: the
        // update lands whole or not at all, and the release is not accepted.
        EXPECT_EQ(Installed(), Fingerprints(before));
        EXPECT_FALSE(fs::exists(m_install / kReleaseStatePath));
        EXPECT_TRUE(test::TemporaryFilesBelow(m_install).empty());
    }
}

TEST_F(HttpUpdateTest, ALinkDroppedMidBodyIsFetchedAgainAndTheUpdateCompletes) {
    Release();
    // The first two connections break after 300 kB of answers.
    test::CuttingRelay relay(m_nginx.Port(), 2, 300'000);
    UpdateSetup setup = Setup(false);
    setup.http->baseUrl = relay.BaseUrl();
    ASSERT_EQ(Run(setup), "done");
    EXPECT_GE(relay.Cut(), 1);
    EXPECT_EQ(Installed(), Published());
}

TEST_F(HttpUpdateTest, AStopMidDownloadEndsAtOnceAndLeavesNothingHalfWritten) {
    // An install of release 1, then a release with a new large file.
    Release();
    ASSERT_EQ(Run(Setup(false)), "done");
    const FileMap before = Published();
    const ReleaseIndex installed = Index();
    Change("Game/data/big.pak", test::RandomBytes(20'000'000, 9));
    Release();
    UpdateSetup setup = Setup(false);
    setup.http->bytesPerSecond = 2'000'000;  // the large file takes about ten seconds
    test::RecordingSink sink;
    const std::uint64_t first = PackBytesSent();
    ::testing::internal::CaptureStderr();
    {
        UpdateWorker worker(sink, setup);
        ASSERT_TRUE(worker.Begin());
        // Part of the large file is in.
        ASSERT_TRUE(sink.WaitFor([](const std::vector<test::SinkEvent>& events) {
            return std::any_of(events.begin(), events.end(), [](const test::SinkEvent& event) {
                return event.kind == test::SinkEvent::Kind::Progress && event.packedSize > 16'000'000 &&
                       event.chunkCount > 100;
            });
        }));
    }  // the player closes the launcher
    EXPECT_EQ(sink.Outcome(), "");
    const FileMap installedNow = Installed();
    ExpectEachFileOldOrNew(installedNow, before, Published());
    EXPECT_EQ(installedNow.at("data/big.pak"), before.at("data/big.pak"));

    // The next run takes the update up where it stopped: only what was in
    // flight (8 ranges at most) is fetched twice; once it has landed, the kept chunks go.
    const std::uint64_t stopped = PackBytesSent() - first;
    ASSERT_EQ(Run(Setup(false)), "done");
    EXPECT_EQ(Installed(), Published());
    EXPECT_LE(PackBytesSent() - first, NewChunkBytes(installed, Index()) + 8 * kMaxRangeBytes)
        << stopped << " bytes were sent before the stop";
    EXPECT_FALSE(fs::exists(m_install / kChunkStoreFolder));
    // Neither run cut the installed large file it replaces: the kept index placed its chunks.
    const std::vector<LocalUse> uses = LocalUses(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(uses.size(), 2u);
    for (const LocalUse& use : uses) {
        EXPECT_EQ(use.cut, 0u);
        EXPECT_EQ(use.placed, 5u);  // every file of release 1 but the empty one
    }
}

// A signed HTTP release that no longer names a file of the one before removes
// it in its commit, as over TCP; one the player changed stays.
TEST_F(HttpUpdateTest, ASignedReleaseRemovesTheFilesItNoLongerNames) {
    m_files.erase("Game/data/big.pak");  // not needed here
    fs::remove(m_published / "Game/data/big.pak");
    SignedRelease();
    ASSERT_EQ(Run(Setup(true)), "done");
    m_dir.Write("install/Game/lang/ru.txt", "the player's translation");
    for (const char* path : {"Game/data/level2.dat", "Game/lang/ru.txt"}) {
        m_files.erase(path);
        fs::remove(m_published / path);
    }
    SignedRelease();

    ASSERT_EQ(Run(Setup(true)), "done");
    FileMap expected = Published();
    expected["lang/ru.txt"] = Fingerprint("the player's translation");
    EXPECT_EQ(Installed(), expected);
    const auto record = ParseInstalledFiles(test::ReadWholeFile(m_install / kInstalledFilesPath)).installed;
    ASSERT_TRUE(record);
    EXPECT_EQ(record->release, Pointer().release);
    EXPECT_EQ(record->files.size(), m_files.size());
}

// A release that renames a file, or adds a copy of one, has it made from the
// installed file's bytes (the index kept at the landing places its chunks):
// only the pointer, its signature and the index are fetched. Without a kept
// index (the first HTTP update of a TCP install) the file is fetched whole.
TEST_F(HttpUpdateTest, ARenamedOrCopiedFileIsMadeFromTheInstalledOne) {
    const std::string big = test::RandomBytes(3'000'000, 3);  // a dozen chunks are enough
    Change("Game/data/big.pak", big);
    SignedRelease();
    ASSERT_EQ(Run(Setup(true)), "done");
    ASSERT_TRUE(fs::exists(m_install / kInstalledIndexPath));
    struct Case {
        const char* name;
        std::function<void()> change;  // of the release, and of the install
    };
    const std::vector<Case> cases = {
        {"renamed and copied, the index kept",
         [&] {
             Remove("Game/data/big.pak");
             Change("Game/data/moved.pak", big);
             Change("Game/backup/KoltGame.exe", m_files["Game/KoltGame.exe"]);
         }},
        {"renamed back, no index kept",
         [&] {
             fs::remove(m_install / kInstalledIndexPath);
             Remove("Game/data/moved.pak");
             Change("Game/data/big.pak", big);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        SignedRelease();
        // Nothing, or without the index the large file's chunks.
        ReleaseIndex large = Index();
        std::erase_if(large.files, [](const IndexedFile& file) { return file.size != 3'000'000; });
        const std::uint64_t fetched = fs::exists(m_install / kInstalledIndexPath) ? 0 : ChunkBytes(large);
        const std::size_t requests = Requests();
        const std::uint64_t sent = PackBytesSent();
        ASSERT_EQ(Run(Setup(true)), "done");
        // The signed release's commit removed the old name: exactly the release is installed.
        EXPECT_EQ(Installed(), Published());
        EXPECT_EQ(PackBytesSent() - sent, fetched);
        if (fetched == 0) {
            EXPECT_EQ(Requests() - requests, 3u) << "more than the pointer, its signature and the index";
        }
        // The index kept is the one that landed now.
        EXPECT_EQ(test::ReadWholeFile(m_install / kInstalledIndexPath),
                  test::ReadWholeFile(m_web / IndexPath(Pointer().index)));
    }
}

// The kept index is only a hint: a copy the player changed after the install
// (same size, other bytes) is not taken for the installed one, and a damaged
// index is not used at all (the file is cut instead). Either way only the
// chunks that differ are fetched, and the file installs exactly.
TEST_F(HttpUpdateTest, AChangedCopyOrADamagedKeptIndexNeverGivesAWrongByte) {
    Change("Game/data/big.pak", test::RandomBytes(3'000'000, 4));  // a dozen chunks are enough
    Release();
    ASSERT_EQ(Run(Setup(false)), "done");
    const ReleaseIndex index = Index();
    const IndexedFile& big = *std::find_if(index.files.begin(), index.files.end(),
                                           [](const IndexedFile& file) { return file.size == 3'000'000; });
    struct Case {
        const char* name;
        std::size_t at;  // where the player's 10 KiB go in the large file
        std::function<void()> damage;
        std::size_t cut;  // files the run cuts
    };
    const std::vector<Case> cases = {
        {"the copy changed in place", 1'000'000, [] {}, 0},
        {"the kept index damaged", 2'000'000,
         [&] {
             std::string text = test::ReadWholeFile(m_install / kInstalledIndexPath);
             text.resize(text.size() / 2);
             m_dir.Write("install/" + std::string(kInstalledIndexPath), text);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = m_files["Game/data/big.pak"];
        changed.replace(c.at, 10240, test::RandomBytes(10240, 11));
        m_dir.Write("install/Game/data/big.pak", changed);
        c.damage();
        // The chunks the player's bytes fall into.
        std::uint64_t differ = 0;
        std::uint64_t offset = 0;
        for (const IndexedChunk& chunk : big.chunks) {
            if (offset < c.at + 10240 && c.at < offset + chunk.size) differ += chunk.stored;
            offset += chunk.size;
        }
        const std::uint64_t sent = PackBytesSent();
        std::vector<LocalUse> uses;
        ASSERT_EQ(Run(Setup(false), uses), "done");
        EXPECT_EQ(Installed(), Published());
        ASSERT_EQ(uses.size(), 1u);
        EXPECT_EQ(uses[0].cut, c.cut);
        // Placed at their old offsets, the chunks the player changed fail their
        // check and are fetched; a cut may end one chunk further on.
        if (c.cut == 0) {
            EXPECT_EQ(PackBytesSent() - sent, differ);
        } else {
            EXPECT_GE(PackBytesSent() - sent, differ);
            EXPECT_LT(PackBytesSent() - sent, 3u * 1024 * 1024);
        }
    }
}

// What a patch costs: the chunks the install does not hold already, whatever
// file they are in; the bytes nginx sent tell.
TEST_F(HttpUpdateTest, APatchFetchesOnlyTheChunksThatChanged) {
    Release();
    ASSERT_EQ(Run(Setup(false)), "done");
    struct Case {
        const char* name;
        std::function<void(std::string& pack)> change;
    };
    const std::vector<Case> cases = {
        {"64 KiB inserted in the middle", [](std::string& pack) { pack.insert(pack.size() / 2, test::RandomBytes(65536, 7)); }},
        {"10 KiB changed in place",
         [](std::string& pack) { pack.replace(pack.size() / 3, 10240, test::RandomBytes(10240, 8)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseIndex installed = Index();
        c.change(m_files["Game/data/big.pak"]);
        m_dir.Write("published/Game/data/big.pak", m_files["Game/data/big.pak"]);
        Release();
        const std::uint64_t before = PackBytesSent();
        ASSERT_EQ(Run(Setup(false)), "done");
        EXPECT_EQ(Installed(), Published());
        // A chunk is about 256 KiB (at most 1 MiB); the file is 20 MB.
        const std::uint64_t changed = NewChunkBytes(installed, Index());
        EXPECT_EQ(PackBytesSent() - before, changed);
        EXPECT_LT(changed, 3u * 1024 * 1024);
    }
}

}  // namespace
}  // namespace zarn
