// An update larger than the room left on the install folder's volume, into a
// real small file system (a tmpfs the test mounts, so it needs the right to
// mount: root in CI), from either source: the real update server over TCP, or
// an HTTP release the real server command publishes and a real nginx serves.
// The run refuses with both amounts before it asks for a single file: nothing
// is written under Game, no file or chunk is sent, and the game is not started.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/cLocalUser.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/update/UpdateTestSupport.h"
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

// A 20 MB game published, and an install folder on an 8 MiB volume.
class DiskSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_volume.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << m_volume.Why();
        m_dir.Write("published/Game/KoltGame.exe", m_game);
        m_dir.Write("published/Game/data/world.pak", m_data);
    }

    // Runs one update with `setup` (the install folder filled in) to its end.
    void Run(UpdateSetup setup) {
        setup.installFolder = m_install.string();
        UpdateWorker worker(m_sink, setup);
        ASSERT_TRUE(worker.Begin());
        ASSERT_TRUE(m_sink.WaitForEnd());
    }  // the connection closes with the worker

    // The refusal names both amounts: every planned byte plus the margin (1 %
    // and 16 MiB) against the tmpfs's 8 MiB; nothing arrived or was written.
    void ExpectRefusedUnfetched() const {
        const std::uint64_t planned = m_game.size() + m_data.size();
        const std::uint64_t needed = planned + planned / 100 + 16 * kMiB;
        EXPECT_EQ(m_sink.Outcome(),
                  "error: Not enough free disk space for the update: it needs 35.2 MB, 8.0 MB are free");
        const std::vector<test::SinkEvent> events = m_sink.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().id, kTextNotEnoughSpace);
        EXPECT_EQ(events.back().neededBytes, needed);
        EXPECT_EQ(events.back().freeBytes, 8 * kMiB);
        for (const test::SinkEvent& event : events) {
            EXPECT_NE(event.kind, test::SinkEvent::Kind::Progress) << "a file was fetched";
            EXPECT_NE(event.kind, test::SinkEvent::Kind::Done) << "the game would start";
        }
        EXPECT_EQ(FilesBelow(m_install / "Game"), std::vector<std::string>());
    }

    test::TempDir m_dir;
    fs::path m_install = m_dir.Path() / "install";
    SmallVolume m_volume{m_install, 8 * kMiB};
    const std::string m_game = "#!/bin/sh\necho started \"$1\"\n";
    // Runs of one byte cost the publisher next to nothing to pack.
    const std::string m_data = std::string(20'000'000, 'z');
    test::RecordingSink m_sink;
};

TEST_F(DiskSpaceTest, OverTcpTheUpdateIsRefusedBeforeAnyFileIsRequested) {
    test::ServerProcess server{ZARN_SERVER_BINARY};
    ASSERT_TRUE(
        server.Start({"--root", (m_dir.Path() / "published").string(), "--cache", (m_dir.Path() / "cache").string()}));
    Run({.connect = TcpConnectionFactory(test::LoopbackServer(server.Port())), .http = std::nullopt});
    ExpectRefusedUnfetched();
    ASSERT_TRUE(server.WaitForLog(" ended after ")) << server.Log();
    EXPECT_NE(server.Log().find(": 0 files, "), std::string::npos) << server.Log();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

TEST_F(DiskSpaceTest, OverHttpTheUpdateIsRefusedBeforeAnyChunkIsRequested) {
    const fs::path web = m_dir.Path() / "web";
    std::string output;
    ASSERT_EQ(test::RunProgram(ZARN_SERVER_BINARY,
                               {"http-release", "--root", (m_dir.Path() / "published").string(), "--out", web.string(),
                                "--release", "1"},
                               output),
              0)
        << output;
    test::NginxProcess nginx;
    ASSERT_TRUE(nginx.Start(web)) << nginx.ErrorLog();
    http::HttpFetcherSettings release;
    release.baseUrl = nginx.BaseUrl();
    UpdateSetup setup;
    setup.http = release;
    Run(setup);
    ExpectRefusedUnfetched();
    for (const test::AccessLogEntry& entry : nginx.AccessLog())
        EXPECT_EQ(entry.path.find("/packs/"), std::string::npos) << "fetched " << entry.path;
    // The index came with the pointer, as the copy beside it.
    EXPECT_NE(nginx.AccessLogText().find("/release.idx"), std::string::npos) << "the index, and only it, was read";
}

}  // namespace
}  // namespace zarn
