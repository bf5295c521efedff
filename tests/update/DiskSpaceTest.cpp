// An update larger than the room left on the install folder's volume, against
// the real update server over 127.0.0.1, into a real small file system (a tmpfs
// the test mounts, so it needs the right to mount: root in CI). The run refuses
// with both amounts before it asks for a single file: nothing is written under
// Game, the server sends no file, and the game is not started.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/cLocalUser.h"
#include "tests/support/LoopbackServer.h"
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

TEST(DiskSpaceTest, UpdateLargerThanTheVolumeIsRefusedWithBothAmountsBeforeAnyDownload) {
    test::TempDir dir;
    const fs::path install = dir.Path() / "install";
    const SmallVolume volume(install, 8 * kMiB);
    if (!volume.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.Why();

    // A 20 MB game: runs of one byte cost the server next to nothing to pack.
    const std::string game = "#!/bin/sh\necho started \"$1\"\n";
    const std::string data(20'000'000, 'z');
    dir.Write("published/Game/KoltGame.exe", game);
    dir.Write("published/Game/data/world.pak", data);
    test::ServerProcess server{ZARN_SERVER_BINARY};
    ASSERT_TRUE(
        server.Start({"--root", (dir.Path() / "published").string(), "--cache", (dir.Path() / "cache").string()}));

    test::RecordingSink sink;
    {
        UpdateWorker worker(sink, {.connect = TcpConnectionFactory(test::LoopbackServer(server.Port())),
                                   .installFolder = install.string(),
                                   .http = std::nullopt});
        ASSERT_TRUE(worker.Begin());
        ASSERT_TRUE(sink.WaitForEnd());
    }  // the connection closes: the server logs what it sent

    // Every planned byte plus the margin (1 % and 16 MiB) against the tmpfs's 8 MiB.
    const std::uint64_t planned = game.size() + data.size();
    const std::uint64_t needed = planned + planned / 100 + 16 * kMiB;
    EXPECT_EQ(sink.Outcome(), "error: Not enough free disk space for the update: it needs 35.2 MB, 8.0 MB are free");
    const std::vector<test::SinkEvent> events = sink.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, kTextNotEnoughSpace);
    EXPECT_EQ(events.back().neededBytes, needed);
    EXPECT_EQ(events.back().freeBytes, 8 * kMiB);
    for (const test::SinkEvent& event : events) {
        EXPECT_NE(event.kind, test::SinkEvent::Kind::Progress) << "a file was fetched";
        EXPECT_NE(event.kind, test::SinkEvent::Kind::Done) << "the game would start";
    }
    EXPECT_EQ(FilesBelow(install / "Game"), std::vector<std::string>());
    ASSERT_TRUE(server.WaitForLog(" ended after ")) << server.Log();
    EXPECT_NE(server.Log().find(": 0 files, "), std::string::npos) << server.Log();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

}  // namespace
}  // namespace zarn
