// An update larger than the room left on the install folder's volume, into a
// real small file system (a tmpfs the test mounts, so it needs the right to
// mount: root in CI), from either source: the real update server over TCP, or
// an HTTP release the real server command publishes and a real nginx serves.
// The run refuses with both amounts before it asks for a single file: nothing
// is written under Game, no file or chunk is sent, and the game is not started.
// Over HTTP the chunks fetched stay in the chunk store beside the staged files
// until the update lands, so they count too: all but those the store or an
// installed file (as the kept index places them) has already.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/cLocalUser.h"
#include "release/ReleaseIndex.h"
#include "release/ReleaseLayout.h"
#include "release/ReleasePointer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/ChunkStore.h"
#include "update/InstalledIndex.h"
#include "update/UpdateWorker.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A tmpfs of `size` bytes mounted on `folder` for the object's life. Mounted()
// is false (and Why() says why) when the system does not let this process mount.
class SmallVolume {
public:
    SmallVolume(const fs::path& folder, std::uint64_t size) : m_folder(folder) {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(size) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            m_mounted = true;
        } else {
            m_why = std::strerror(errno);
        }
    }
    // Lazily, so that a file still open somewhere never leaves the mount behind.
    ~SmallVolume() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }

private:
    fs::path m_folder;
    bool m_mounted = false;
    std::string m_why;
};

// Every regular file below `folder`, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    return files;
}

// The stored bytes of the distinct chunks of `index`.
std::uint64_t StoredBytes(const ReleaseIndex& index) {
    std::map<Sha256Digest, std::uint64_t> chunks;
    for (const IndexedFile& file : index.files)
        for (const IndexedChunk& chunk : file.chunks) chunks[chunk.sha256] = chunk.stored;
    std::uint64_t bytes = 0;
    for (const auto& [name, stored] : chunks) bytes += stored;
    return bytes;
}

// What the run asks room for: `bytes` and the margin (1 % and 16 MiB).
std::uint64_t WithMargin(std::uint64_t bytes) { return bytes + bytes / 100 + 16 * kMiB; }

// A 20 MB game published, and an install folder on an 8 MiB volume (a test may mount another).
class DiskSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_volume->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << m_volume->Why();
        Publish(std::string(20'000'000, 'z'));
    }

    void Publish(const std::string& data) {
        m_data = data;
        m_dir.Write("published/Game/KoltGame.exe", m_game);
        m_dir.Write("published/Game/data/world.pak", m_data);
    }
    void Remount(std::uint64_t size) {
        m_volume.reset();
        m_volume.emplace(m_install, size);
        ASSERT_TRUE(m_volume->Mounted()) << m_volume->Why();
    }
    std::uint64_t Planned() const { return m_game.size() + m_data.size(); }

    // Runs one update with `setup` (the install folder filled in) to its end.
    void Run(UpdateSetup setup) {
        setup.installFolder = m_install.string();
        m_sink = std::make_unique<test::RecordingSink>();
        UpdateWorker worker(*m_sink, setup);
        ASSERT_TRUE(worker.Begin());
        ASSERT_TRUE(m_sink->WaitForEnd());
    }  // the connection closes with the worker

    // The published folder as the next HTTP release, served by nginx (started once).
    void HttpRelease() {
        std::vector<std::string> args = {"http-release", "--root", (m_dir.Path() / "published").string(), "--out",
                                         m_web.string()};
        if (!fs::exists(m_web / kPointerPath)) args.insert(args.end(), {"--release", "1"});
        std::string output;
        ASSERT_EQ(test::RunProgram(ZARN_SERVER_BINARY, args, output), 0) << output;
        if (m_nginx.Port() == 0) {
            ASSERT_TRUE(m_nginx.Start(m_web)) << m_nginx.ErrorLog();
        }
    }
    void RunHttp() {
        UpdateSetup setup;
        setup.http = http::HttpFetcherSettings{.baseUrl = m_nginx.BaseUrl()};
        Run(setup);
    }
    ReleaseIndex Index() const {
        const ReleasePointer pointer = ParseReleasePointer(test::ReadWholeFile(m_web / kPointerPath)).pointer.value();
        return ParseReleaseIndex(test::ReadWholeFile(m_web / IndexPath(pointer.index))).index.value();
    }
    std::size_t PackRequests() const {
        std::size_t requests = 0;
        for (const test::AccessLogEntry& entry : m_nginx.AccessLog()) requests += entry.path.starts_with("/packs/");
        return requests;
    }

    // The refusal names both amounts, `needed` (what the run asks room for)
    // against `free`, in `text`; nothing arrived or was written.
    void ExpectRefusedUnfetched(std::uint64_t needed, std::uint64_t free, const std::string& text) const {
        EXPECT_EQ(m_sink->Outcome(), "error: Not enough free disk space for the update: " + text);
        const std::vector<test::SinkEvent> events = m_sink->Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().id, kTextNotEnoughSpace);
        EXPECT_EQ(events.back().neededBytes, needed);
        EXPECT_EQ(events.back().freeBytes, free);
        for (const test::SinkEvent& event : events) {
            EXPECT_NE(event.kind, test::SinkEvent::Kind::Progress) << "a file was fetched";
            EXPECT_NE(event.kind, test::SinkEvent::Kind::Done) << "the game would start";
        }
        EXPECT_EQ(FilesBelow(m_install / "Game"), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(m_install / kChunkStoreFolder)) << "the chunk store was made";
    }

    test::TempDir m_dir;
    fs::path m_install = m_dir.Path() / "install";
    fs::path m_web = m_dir.Path() / "web";
    std::optional<SmallVolume> m_volume{std::in_place, m_install, 8 * kMiB};
    const std::string m_game = "#!/bin/sh\necho started \"$1\"\n";
    // Runs of one byte cost the publisher next to nothing to pack.
    std::string m_data;
    std::unique_ptr<test::RecordingSink> m_sink;
    test::NginxProcess m_nginx;
};

TEST_F(DiskSpaceTest, OverTcpTheUpdateIsRefusedBeforeAnyFileIsRequested) {
    test::ServerProcess server{ZARN_SERVER_BINARY};
    ASSERT_TRUE(
        server.Start({"--root", (m_dir.Path() / "published").string(), "--cache", (m_dir.Path() / "cache").string()}));
    Run({.connect = TcpConnectionFactory(test::LoopbackServer(server.Port())), .http = std::nullopt});
    ExpectRefusedUnfetched(WithMargin(Planned()), 8 * kMiB, "it needs 35.2 MB, 8.0 MB are free");
    ASSERT_TRUE(server.WaitForLog(" ended after ")) << server.Log();
    EXPECT_NE(server.Log().find(": 0 files, "), std::string::npos) << server.Log();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST_F(DiskSpaceTest, OverHttpTheUpdateIsRefusedBeforeAnyChunkIsRequested) {
    HttpRelease();
    RunHttp();
    // The store would hold the chunks too: here a few kilobytes (one byte repeated).
    ExpectRefusedUnfetched(WithMargin(Planned() + StoredBytes(Index())), 8 * kMiB, "it needs 35.2 MB, 8.0 MB are free");
    EXPECT_EQ(PackRequests(), 0u);
    // The index came with the pointer, as the copy beside it.
    EXPECT_NE(m_nginx.AccessLogText().find("/release.idx"), std::string::npos) << "the index, and only it, was read";
}

TEST_F(DiskSpaceTest, OverHttpTheChunkStoreNeedsRoomBesideTheStagedFiles) {
    // Random bytes are stored about as large as they are: the store doubles what the update needs.
    Publish(test::RandomBytes(8'000'000, 1));
    Remount(28 * kMiB);
    HttpRelease();
    ASSERT_LT(WithMargin(Planned()), 28 * kMiB) << "the staged files alone must fit";
    RunHttp();
    ExpectRefusedUnfetched(WithMargin(Planned() + StoredBytes(Index())), 28 * kMiB,
                           "it needs 31.4 MB, 28.0 MB are free");
    EXPECT_EQ(PackRequests(), 0u);
}

// A file the next release renames is made from the installed one: its chunks
// are not fetched, so the store needs no room for them, and the update fits
// where, without the index kept at the landing, it would not.
TEST_F(DiskSpaceTest, OverHttpChunksOfInstalledFilesNeedNoRoomInTheStore) {
    // 8 MB: the first install needs about 32.9 MB, the rename 24.9 MB with the
    // index and 32.9 MB without, of the 29.7 MB the installed game leaves free.
    Publish(test::RandomBytes(8'000'000, 2));
    Remount(36 * kMiB);
    for (const bool indexKept : {true, false}) {
        SCOPED_TRACE(indexKept ? "the index kept" : "no index kept");
        fs::remove_all(m_install / "Game");
        fs::remove_all(m_dir.Path() / "published");
        Publish(m_data);
        HttpRelease();
        RunHttp();
        ASSERT_EQ(m_sink->Outcome(), "done");
        fs::rename(m_dir.Path() / "published/Game/data/world.pak", m_dir.Path() / "published/Game/data/moved.pak");
        HttpRelease();
        if (!indexKept) fs::remove(m_install / kInstalledIndexPath);
        const std::size_t requests = PackRequests();
        RunHttp();
        if (indexKept) {
            EXPECT_EQ(m_sink->Outcome(), "done");
            EXPECT_EQ(test::ReadWholeFile(m_install / "Game/data/moved.pak"), m_data);
        } else {
            // The staged file and its chunks in the store, against what the installed release leaves free.
            ReleaseIndex moved = Index();
            std::erase_if(moved.files, [&](const IndexedFile& file) { return file.size != m_data.size(); });
            const std::vector<test::SinkEvent> events = m_sink->Events();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().id, kTextNotEnoughSpace);
            EXPECT_EQ(events.back().neededBytes, WithMargin(m_data.size() + StoredBytes(moved)));
            EXPECT_LT(events.back().freeBytes, events.back().neededBytes);
            EXPECT_FALSE(fs::exists(m_install / "Game/data/moved.pak"));
        }
        EXPECT_EQ(PackRequests(), requests);
    }
}

}  // namespace
}  // namespace zarn
