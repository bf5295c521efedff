// Updates from a launcher that holds the publisher's minisign keys, against the
// real update server over 127.0.0.1: a release made with the server's manifest
// command and signed with the real minisign installs and ends in "done" (the
// game would start); every way of serving something the publisher did not sign
// ends in its refusal, with no game file changed and the game not started.
// A release that no longer names a file of the one before removes it in its
// commit, unless the player has changed it since.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/Texts.h"
#include "files/InstalledFiles.h"
#include "files/Manifest.h"
#include "files/Sha256.h"
#include "files/WirePath.h"
#include "net/cLocalUser.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MinisignTool.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/CommitJournal.h"
#include "update/ManifestCheck.h"
#include "update/PublisherKeys.h"
#include "update/UpdateWorker.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using test::Error;
using test::Text;

// Every file below `folder` with the SHA-256 of its content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto digest = Sha256OfFile(entry.path().string());
        files[fs::relative(entry.path(), folder).string()] = digest ? Sha256Hex(*digest) : "unreadable";
    }
    return files;
}

// The same size and the same 32-bit byte sum, other content: the server's list
// and the launcher's inventory cannot tell the two apart.
std::string ByteSumTwin(std::string content) {
    std::size_t up = 0;
    while (static_cast<unsigned char>(content[up]) == 255) ++up;
    std::size_t down = up + 1;
    while (static_cast<unsigned char>(content[down]) == 0) ++down;
    ++content[up];
    --content[down];
    return content;
}

// One publisher with a key pair, a published folder and the real server, and
// one install folder with a launcher that trusts the publisher's key.
class SignedUpdateTest : public ::testing::Test {
protected:
    SignedUpdateTest() {
        fs::create_directories(m_published);
        fs::create_directories(m_install);
        EXPECT_TRUE(test::MakeMinisignKey(m_dir.Path() / "keys", "publisher", m_key));
        EXPECT_TRUE(test::MakeMinisignKey(m_dir.Path() / "keys", "stranger", m_stranger));
        m_keys = ParsePublisherKeys(m_key.publicLine);
        EXPECT_EQ(m_keys.keys.size(), 1u);
    }

    void Publish(const std::string& path, const std::string& content) { m_dir.Write("published/" + path, content); }

    // The publisher's two steps: the manifest command, then minisign.
    void Release(const std::string& arguments, const test::MinisignKeyPair* key = nullptr) {
        const std::string command = std::string(ZARN_SERVER_BINARY) + " manifest --root '" + m_published.string() +
                                    "' " + arguments + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_TRUE(test::MinisignSign(key ? *key : m_key, ManifestFile()));
    }

    fs::path ManifestFile() const { return m_published / "Game" / "zarn-manifest.txt"; }
    // The files the published manifest names: what the record of a landed release must say.
    InstalledFiles PublishedRecord() const {
        const ManifestParse parsed = ParseManifest(test::ReadWholeFile(ManifestFile()));
        EXPECT_TRUE(parsed.manifest);
        return parsed.manifest ? InstalledFiles{parsed.manifest->release, parsed.manifest->files} : InstalledFiles{};
    }
    std::optional<InstalledFiles> Record() const {
        return ParseInstalledFiles(test::ReadWholeFile(m_install / kInstalledFilesPath)).installed;
    }
    fs::path SignatureFile() const { return m_published / "Game" / "zarn-manifest.txt.minisig"; }

    // Publishes the folder as it is now, and runs one update against it.
    std::string Run(test::RecordingSink& sink) {
        if (m_server.Running()) {
            EXPECT_EQ(m_server.Stop(), 0) << m_server.Log();
        }
        EXPECT_TRUE(m_server.Start({"--root", m_published.string(), "--cache", (m_dir.Path() / "cache").string()}));
        UpdateWorker worker(sink, {.connect = TcpConnectionFactory(test::LoopbackServer(m_server.Port())),
                                   .installFolder = m_install.string(),
                                   .publisherKeys = m_keys});
        EXPECT_TRUE(worker.Begin());
        EXPECT_TRUE(sink.WaitForEnd());
        return sink.Outcome();
    }
    std::string Run() {
        test::RecordingSink sink;
        return Run(sink);
    }

    void TearDown() override {
        if (m_server.Running()) {
            EXPECT_EQ(m_server.Stop(), 0) << m_server.Log();
        }
    }

    test::TempDir m_dir;
    fs::path m_published = m_dir.Path() / "published";
    fs::path m_install = m_dir.Path() / "install";
    test::MinisignKeyPair m_key;
    test::MinisignKeyPair m_stranger;
    // The keys the launcher trusts.
    PublisherKeys m_keys;
    test::ServerProcess m_server{ZARN_SERVER_BINARY};
    const std::string m_game = "#!/bin/sh\necho started \"$1\"\n";
    const std::string m_level = test::RandomBytes(40000, 1);
};

TEST_F(SignedUpdateTest, SignedReleaseInstallsAndTheNextRunFetchesOnlyTheSignedPair) {
    Publish("Game/KoltGame.exe", m_game);
    Publish("Game/data/level.dat", m_level);
    Publish("Game/data/empty.txt", "");
    Release("--release 3");
    // Rotation: the launcher trusts the next key too; the current one signed.
    m_keys = ParsePublisherKeys(m_stranger.publicLine + " " + m_key.publicLine);
    EXPECT_EQ(m_keys.keys.size(), 2u);

    test::RecordingSink first;
    EXPECT_EQ(Run(first), "done");
    const auto installed = Snapshot(m_install / "Game");
    EXPECT_EQ(installed, Snapshot(m_published / "Game"));
    EXPECT_EQ(test::ReadWholeFile(m_install / kReleaseStatePath), "3\n");

    // Nothing changed: only the manifest and its signature travel again.
    test::RecordingSink second;
    EXPECT_EQ(Run(second), "done");
    EXPECT_THAT(second.Statuses(), ElementsAre(Text(kTextConnecting), Text(kTextConnected), Text(kTextUpdatingFileInfo),
                                               "Updating file 1/2", Text(kTextApplyChanges), "Updating file 2/2",
                                               Text(kTextApplyChanges)));
    EXPECT_EQ(Snapshot(m_install / "Game"), installed);

    // The legacy signature form is still the publisher's.
    Publish("Game/data/level.dat", m_level + "patch");
    const std::string command =
        std::string(ZARN_SERVER_BINARY) + " manifest --root '" + m_published.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(test::MinisignSign(m_key, ManifestFile(), "legacy", true));
    EXPECT_EQ(Run(), "done");
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/data/level.dat"), m_level + "patch");
    EXPECT_EQ(test::ReadWholeFile(m_install / kReleaseStatePath), "4\n")
        << "the command counts on from the last release";
}

// Each attack: what the attacker serves after an honest first run; the refusal.
TEST_F(SignedUpdateTest, AttacksInstallNothingAndNeverStartTheGame) {
    const std::string changedLevel = test::RandomBytes(40000, 2);
    struct Case {
        const char* what;
        std::function<void()> attack;
        std::int32_t refusal;
    };
    const auto corruptLine = [&](std::size_t index, const std::function<void(std::string&)>& change) {
        std::string text = test::ReadWholeFile(SignatureFile());
        std::size_t start = 0;
        for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
        std::string line = text.substr(start, text.find('\n', start) - start);
        const std::size_t length = line.size();
        change(line);
        text.replace(start, length, line);
        m_dir.Write("published/Game/zarn-manifest.txt.minisig", text);
    };
    const Case cases[] = {
        {"a file changed after signing, same size and byte sum",
         [&] {
             Publish("Game/data/level.dat", changedLevel);
             Release("--release 2");
             Publish("Game/data/level.dat", ByteSumTwin(changedLevel));
         },
         kTextUpdateMismatch},
        {"a file changed after signing, another size",
         [&] {
             Release("--release 2");
             Publish("Game/data/level.dat", changedLevel + "x");
         },
         kTextUpdateMismatch},
        {"signed with another key", [&] { Release("--release 2", &m_stranger); }, kTextNotSigned},
        {"signature truncated",
         [&] {
             Release("--release 2");
             const std::string text = test::ReadWholeFile(SignatureFile());
             m_dir.Write("published/Game/zarn-manifest.txt.minisig", text.substr(0, text.size() / 2));
         },
         kTextNotSigned},
        {"signature altered",
         [&] {
             Release("--release 2");
             corruptLine(1, [](std::string& line) { line[40] = line[40] == 'A' ? 'B' : 'A'; });
         },
         kTextNotSigned},
        {"trusted comment altered",
         [&] {
             Release("--release 2");
             corruptLine(2, [](std::string& line) { line += " release:999"; });
         },
         kTextNotSigned},
        {"manifest altered after signing",
         [&] {
             Release("--release 2");
             std::string text = test::ReadWholeFile(ManifestFile());
             text.replace(text.find("release 2"), 9, "release 9");
             m_dir.Write("published/Game/zarn-manifest.txt", text);
         },
         kTextNotSigned},
        {"no signature",
         [&] {
             Release("--release 2");
             fs::remove(SignatureFile());
         },
         kTextNotSigned},
        {"no manifest at all",
         [&] {
             fs::remove(ManifestFile());
             fs::remove(SignatureFile());
             Publish("Game/data/level.dat", changedLevel);
         },
         kTextNotSigned},
        {"one bad file in the middle of a release whose other files are sound",
         [&] {
             // Files before and after it in the list, new and changed: none may
             // land while the release is refused.
             Publish("Game/KoltGame.exe", m_game + "# release 2\n");
             for (const char* name : {"a1", "a2", "a3", "m1", "z1", "z2"})
                 Publish(std::string("Game/data/") + name, test::RandomBytes(5000, name[0] + name[1]));
             Publish("Game/data/level.dat", changedLevel);
             Release("--release 2");
             Publish("Game/data/level.dat", ByteSumTwin(changedLevel));
         },
         kTextUpdateMismatch},
        {"expired", [&] { Release("--release 2 --expires 2020-01-01T00:00:00Z"); }, kTextUpdateExpired},
        {"an older release after a newer one",
         [&] {
             // Release 1, signed and current, served again after release 1 was
             // replaced by release 5 on the player's machine (see below).
         },
         kTextUpdateOlder},
        {"the manifest names a file the server does not list",
         [&] {
             Publish("Game/data/level.dat", changedLevel);
             Release("--release 2");
             fs::remove(m_published / "Game/data/level.dat");
         },
         kTextUpdateMismatch},
        {"the server lists a file the manifest does not name",
         [&] {
             Release("--release 2");
             Publish("Game/bin/dropper", "#!/bin/sh\necho owned\n");
         },
         kTextUpdateMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh publisher folder and install: the honest release 1 is installed.
        fs::remove_all(m_published);
        fs::remove_all(m_install / "Game");
        fs::remove(m_install / kReleaseStatePath);
        Publish("Game/KoltGame.exe", m_game);
        Publish("Game/data/level.dat", m_level);
        Publish("Game/data/dropped.dat", "dropped by the refused release");
        Release("--release 1");
        const std::string release1Manifest = test::ReadWholeFile(ManifestFile());
        const std::string release1Signature = test::ReadWholeFile(SignatureFile());
        ASSERT_EQ(Run(), "done");
        if (c.refusal == kTextUpdateOlder) {
            Publish("Game/data/level.dat", changedLevel);
            Release("--release 5");
            ASSERT_EQ(Run(), "done");
            Publish("Game/data/level.dat", m_level);
            m_dir.Write("published/Game/zarn-manifest.txt", release1Manifest);
            m_dir.Write("published/Game/zarn-manifest.txt.minisig", release1Signature);
        }
        const auto before = Snapshot(m_install / "Game");
        const std::string record = test::ReadWholeFile(m_install / kInstalledFilesPath);

        // What the attacker serves no longer names this file: it must stay all the same.
        fs::remove(m_published / "Game/data/dropped.dat");
        c.attack();
        test::RecordingSink sink;
        EXPECT_EQ(Run(sink), Error(c.refusal));
        EXPECT_EQ(sink.DoneCount(), 0);
        EXPECT_EQ(Snapshot(m_install / "Game"), before);
        // The release the player had is still the accepted one, and nothing staged stays behind.
        EXPECT_EQ(test::ReadWholeFile(m_install / kReleaseStatePath), c.refusal == kTextUpdateOlder ? "5\n" : "1\n");
        EXPECT_EQ(test::ReadWholeFile(m_install / kInstalledFilesPath), record);
        EXPECT_TRUE(test::TemporaryFilesBelow(m_install).empty());
        EXPECT_FALSE(fs::exists(m_install / kCommitJournalPath));
    }
}

// A run killed half way through its commit: the journal, one file and the
// record of release 2 still staged, the file release 2 drops still there.
// The next run finishes that commit before it plans, so it finds release 2
// whole, accepted, and fetches nothing but the signed pair.
TEST_F(SignedUpdateTest, ACommitCutShortIsFinishedByTheNextRunBeforeItPlans) {
    Publish("Game/KoltGame.exe", m_game);
    Publish("Game/data/level.dat", m_level);
    Publish("Game/data/old/dropped.dat", "dropped by release 2");
    Release("--release 1");
    ASSERT_EQ(Run(), "done");
    const std::string changedLevel = test::RandomBytes(40000, 2);
    Publish("Game/data/level.dat", changedLevel);
    fs::remove_all(m_published / "Game/data/old");
    Release("--release 2");

    m_dir.Write("install/Game/data/.level.dat.zarn-part", changedLevel);
    m_dir.Write("install/.zarn-installed.zarn-part", WriteInstalledFiles(PublishedRecord()).value());
    m_dir.Write("install/zarn-commit.journal",
                "zarn-commit 2\nrelease 2\nGame/data/.level.dat.zarn-part\tGame/data/level.dat\n"
                ".zarn-installed.zarn-part\tzarn-installed\n"
                "drop\t" +
                    Sha256Hex(test::DigestOf("dropped by release 2")) + "\tGame/data/old/dropped.dat\n");
    test::RecordingSink sink;
    EXPECT_EQ(Run(sink), "done");
    EXPECT_EQ(Snapshot(m_install / "Game"), Snapshot(m_published / "Game"));
    EXPECT_FALSE(fs::exists(m_install / "Game/data/old"));
    EXPECT_EQ(Record(), PublishedRecord());
    EXPECT_EQ(test::ReadWholeFile(m_install / kReleaseStatePath), "2\n");
    EXPECT_FALSE(fs::exists(m_install / kCommitJournalPath));
    EXPECT_THAT(sink.Statuses(), ::testing::Not(::testing::Contains("Updating file 1/1")));
}

// Release 2 no longer names some files of release 1: each goes in its commit
// unless the player changed it, with the folders it leaves empty; the
// player's own files stay, and so does a file that release 2 names again in
// another letter case (one file where case does not count). The record then
// names release 2's files.
TEST_F(SignedUpdateTest, FilesTheNextReleaseDropsGoUnlessThePlayerChangedThem) {
    struct Row {
        const char* path;
        std::optional<std::string> release1;
        std::optional<std::string> player;    // what the player wrote there after release 1
        std::optional<std::string> release2;  // nothing: release 2 no longer names it
        std::optional<std::string> after;     // nothing: gone
    };
    const std::string newGame = m_game + "# release 2\n";
    const Row rows[] = {
        {"Game/KoltGame.exe", m_game, std::nullopt, newGame, newGame},
        {"Game/data/b.dat", "b", std::nullopt, std::nullopt, std::nullopt},
        {"Game/data/c.dat", "c", "c, changed by the player", std::nullopt, "c, changed by the player"},
        {"Game/D/e.dat", m_level, std::nullopt, std::nullopt, std::nullopt},
        {"Game/D/deeper/f.dat", "", std::nullopt, std::nullopt, std::nullopt},
        {"Game/P.txt", std::nullopt, "the player's own", std::nullopt, "the player's own"},
        {"Game/saves/auto.sav", "auto", std::nullopt, std::nullopt, std::nullopt},
        {"Game/saves/slot1.sav", std::nullopt, "the player's save", std::nullopt, "the player's save"},
        {"Game/data/Level.dat", "level", std::nullopt, std::nullopt, "level"},
        {"Game/data/LEVEL.DAT", std::nullopt, std::nullopt, "level, renamed", "level, renamed"},
        {"Game/new/n.dat", std::nullopt, std::nullopt, "new", "new"},
    };
    for (const Row& row : rows)
        if (row.release1) Publish(row.path, *row.release1);
    Release("--release 1");
    ASSERT_EQ(Run(), "done");
    EXPECT_EQ(Record(), PublishedRecord());
    for (const Row& row : rows)
        if (row.player) m_dir.Write(fs::path("install") / row.path, *row.player);

    fs::remove_all(m_published);
    for (const Row& row : rows)
        if (row.release2) Publish(row.path, *row.release2);
    Release("--release 2");
    test::RecordingSink sink;
    ASSERT_EQ(Run(sink), "done");
    for (const Row& row : rows) EXPECT_EQ(test::ReadRegularFile(m_install / row.path), row.after) << row.path;
    EXPECT_FALSE(fs::exists(m_install / "Game/D")) << "the folder the drops left empty goes";
    EXPECT_EQ(Record(), PublishedRecord());
    EXPECT_EQ(Record()->release, 2u);
    EXPECT_EQ(sink.Statuses().back(), Text(kTextApplyChanges)) << "the removals need no text of their own";

    // Nothing changed since: no commit at all, and the record stays as it is.
    const auto stamp = fs::last_write_time(m_install / kInstalledFilesPath);
    ASSERT_EQ(Run(), "done");
    EXPECT_EQ(fs::last_write_time(m_install / kInstalledFilesPath), stamp);
}

// A record of installed files is outside input: one that names a path out of
// Game, through a link or a link itself drops nothing there; a damaged one is
// ignored (a file it names that release 2 drops stays) and replaced by release
// 2's record with the next landing.
TEST_F(SignedUpdateTest, AHostileOrDamagedRecordRemovesNothingOutsideAndIsReplaced) {
    Publish("Game/KoltGame.exe", m_game);
    Publish("Game/b.dat", "b");
    Release("--release 1");
    ASSERT_EQ(Run(), "done");
    fs::remove(m_published / "Game/b.dat");
    Release("--release 2");

    const fs::path outside = m_dir.Path() / "outside";
    m_dir.Write("outside/secret", "kept");
    m_dir.Write("install/Saves/slot1.sav", "kept");
    fs::create_directory_symlink(outside, m_install / "Game/linked");
    fs::create_symlink(outside / "secret", m_install / "Game/secret link");
    const std::string kept = Sha256Hex(test::DigestOf("kept"));
    const auto line = [](const std::string& digest, const std::string& path) {
        return "file " + digest + " 4 " + path + "\n";
    };
    const std::string head = "zarn-installed 1\nrelease 1\n";
    const struct {
        const char* what;
        std::string record;
    } cases[] = {
        {"damaged: climbs out",
         head + line(Sha256Hex(test::DigestOf("b")), "Game\\b.dat") + line(kept, "Game\\..\\..\\outside\\secret")},
        {"damaged: absolute",
         head + line(Sha256Hex(test::DigestOf("b")), "Game\\b.dat") + line(kept, (outside / "secret").string())},
        {"damaged: cut short", head + line(Sha256Hex(test::DigestOf("b")), "Game\\b.dat").substr(0, 40)},
        {"outside Game", head + line(kept, "Saves\\slot1.sav")},
        {"through a linked folder", head + line(kept, "Game\\linked\\secret")},
        {"a link itself", head + line(kept, "Game\\secret link")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file release 2 drops is there again, as release 1 installed it.
        m_dir.Write("install/Game/b.dat", "b");
        m_dir.Write("install/zarn-installed", c.record);
        EXPECT_EQ(Run(), "done");
        EXPECT_EQ(test::ReadWholeFile(outside / "secret"), "kept");
        EXPECT_EQ(test::ReadWholeFile(m_install / "Saves/slot1.sav"), "kept");
        EXPECT_TRUE(fs::is_symlink(m_install / "Game/secret link"));
        EXPECT_TRUE(fs::is_symlink(m_install / "Game/linked"));
        EXPECT_EQ(test::ReadWholeFile(m_install / "Game/b.dat"), "b") << "named by no record that reads";
        EXPECT_EQ(Record(), PublishedRecord());
    }
}

// A local file changed between runs so that its size and byte sum still match
// the list: the plain plan would keep it and start it. Its content is checked
// against the manifest, so it is fetched again and the game starts only with
// the publisher's file.
TEST_F(SignedUpdateTest, LocalFileTamperedBetweenRunsIsReplacedByThePublishersBeforeTheGameStarts) {
    Publish("Game/KoltGame.exe", m_game);
    Publish("Game/data/level.dat", m_level);
    Release("--release 1");
    ASSERT_EQ(Run(), "done");

    m_dir.Write("install/Game/KoltGame.exe", ByteSumTwin(m_game));
    test::RecordingSink sink;
    EXPECT_EQ(Run(sink), "done");
    EXPECT_EQ(test::ReadWholeFile(m_install / "Game/KoltGame.exe"), m_game);
    EXPECT_THAT(sink.Statuses(), ::testing::Contains("Updating file 1/1"));
}

}  // namespace
}  // namespace zarn
