// The console launcher killed with SIGKILL at random moments while it installs
// an update, dozens of times, from the real update server (TCP) and from a
// signed HTTP release that a real nginx serves: whatever moment the kill hits,
// the game folder holds the old release or the new one, whole: never a part
// of a file, never some files new and others old. A kill during the commit
// leaves its journal, and the game is then the new release as the next start
// finishes it. The next run completes the update and leaves no temporary file.
// Over HTTP the record of installed files and the accepted release land with
// the files, and the runs of one update together fetch each chunk once, but
// for the ranges a kill cut off: a resumed run goes on from the chunks kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/InstalledFiles.h"
#include "release/PackRanges.h"
#include "release/ReleaseIndex.h"
#include "release/ReleaseLayout.h"
#include "release/ReleasePointer.h"
#include "tests/app/RecordingGame.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LauncherProcess.h"
#include "tests/support/NginxProcess.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"
#include "update/ChunkStore.h"
#include "update/CommitJournal.h"
#include "update/ManifestCheck.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

enum class Protocol { Tcp, Http };

const char* ProtocolName(Protocol protocol) { return protocol == Protocol::Tcp ? "Tcp" : "Http"; }
void PrintTo(Protocol protocol, std::ostream* out) { *out << ProtocolName(protocol); }

// A fresh install of the old release each round, killed once or twice.
constexpr int kTcpRounds = 30;
// An HTTP round is one update killed again and again as it goes on: in its
// download, in its commit, and at the start of the run after that.
constexpr int kHttpRounds = 3;
// The HTTP launcher's rate: a round's download lasts about half a second, so
// that a kill window holds a few hundred ms of it. Two ranges in flight make
// the update several requests per connection.
constexpr const char* kHttpRate = "12M";
constexpr std::uint64_t kHttpInFlight = 2;
constexpr auto kPoll = Micros(200);

std::string Text(std::size_t size, const std::string& word) {
    std::string text;
    while (text.size() < size) text += word;
    text.resize(size);
    return text;
}

// One file of the install: what it holds before the update (nothing when it
// is new) and after it (nothing when the new release no longer names it).
struct GameFile {
    std::string path;
    std::optional<std::string> before;
    std::optional<std::string> after;
};

// Files of every shape the download treats differently: empty, one byte, one
// chunk exactly and one byte over, many chunks, text that packs well and noise
// that does not, longer and shorter than before, new, and already current.
std::vector<GameFile> GameFiles() {
    std::vector<GameFile> files{
        {"Game/KoltGame.exe", "#!/bin/sh\nexit 0\n", test::kRecordingGameScript},
        {"Game/lang.sav", std::string("\0\0\0\0", 4), std::string("\0\0\0\0", 4)},
        {"Game/empty.dat", "was not empty", ""},
        {"Game/one.dat", std::nullopt, "1"},
        {"Game/data/chunk.bin", test::RandomBytes(500, 1), test::RandomBytes(12288 - 200, 2)},
        {"Game/data/chunk-and-one.bin", test::RandomBytes(12289, 3), test::RandomBytes(12289, 4)},
        {"Game/data/levels/big.pak", Text(900000, "an old level "), test::RandomBytes(300000, 5)},
        {"Game/data/levels/text.txt", std::nullopt, Text(400000, "vertex normal uv ")},
        {"Game/current.txt", "already current", "already current"},
    };
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Game/data/pieces/p" + std::to_string(i) + ".bin";
        files.push_back({name, i % 3 == 0 ? std::nullopt : std::optional(test::RandomBytes(3000 + 997 * i, 10 + i)),
                         test::RandomBytes(1000 + 4099 * i, 40 + i)});
    }
    return files;
}

// The same, and what makes an HTTP update long and many-chunked: a large file
// changed in its middle (its other chunks are taken from the old copy), a new
// large one, many small changed files, and one the new release drops.
std::vector<GameFile> HttpGameFiles() {
    std::vector<GameFile> files = GameFiles();
    const std::string huge = test::RandomBytes(6 << 20, 60);
    std::string changed = huge;
    changed.replace(2 << 20, 2 << 20, test::RandomBytes(2 << 20, 61));
    files.push_back({"Game/data/levels/huge.pak", huge, changed});
    files.push_back({"Game/data/video/intro.bik", std::nullopt, test::RandomBytes(2 << 20, 62)});
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        files.push_back({"Game/data/scripts/s" + n + ".lua", Text(2000 + 300 * i, "old script " + n + "\n"),
                         Text(2500 + 300 * i, "new script " + n + "\n")});
    }
    files.push_back({"Game/data/retired.dat", "a file release 2 no longer has", std::nullopt});
    return files;
}

// Where a run is killed.
struct KillPoint {
    enum class Kind {
        AtMoment,    // `moment` after its start
        WhenStaged,  // once `share` of the chunks still missing is kept in zarn-staging/
        InCommit,    // `moment` after its "Apply changes"
        InJournal,   // as soon as its commit journal is there: the renames under way
    };
    Kind kind = Kind::AtMoment;
    Micros moment{};
    double share = 0;
};

// When the steps of one uninterrupted run happen, from its start.
struct RunTiming {
    Micros firstFile{};  // "Updating file 1/"
    Micros commit{};     // "Apply changes"
    Micros end{};
};

bool Contains(const test::LauncherProcess& launcher, const char* text) {
    return launcher.Stdout().find(text) != std::string::npos;
}

// The bytes kept in zarn-staging/ so far.
std::uint64_t StagedBytes(const fs::path& install) {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(install / kChunkStoreFolder, error))
        if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    return bytes;
}

class CrashConsistencyTest : public ::testing::TestWithParam<Protocol> {
protected:
    bool Http() const { return GetParam() == Protocol::Http; }

    void SetUp() override {
        if (Http()) {
            SetUpHttp();
            return;
        }
        for (const GameFile& file : m_files) m_work.Write("published/" + file.path, *file.after);
        ASSERT_TRUE(m_server.Start(
            {"--root", (m_work.Path() / "published").string(), "--cache", (m_work.Path() / "cache").string()}))
            << m_server.Log();
    }

    void TearDown() override {
        if (m_server.Running()) {
            EXPECT_EQ(m_server.Stop(), 0) << m_server.Log();
        }
    }

    // Release 1 published, installed by the launcher (its record and its
    // accepted release in place), then release 2 published over it.
    void SetUpHttp() {
#ifndef ZARN_SIGNED_LAUNCHER_BINARY
        GTEST_SKIP() << "minisign was missing when the build was configured: no launcher with a test key";
#else
        for (const GameFile& file : m_files) {
            if (file.before) m_work.Write("release1/" + file.path, *file.before);
            if (file.after) m_work.Write("release2/" + file.path, *file.after);
        }
        ASSERT_TRUE(Publish(1));
        ASSERT_TRUE(m_nginx.Start(m_web)) << m_nginx.ErrorLog();
        const ReleaseIndex first = CurrentIndex();
        test::LauncherProcess install{Launcher()};
        fs::create_directories(m_releaseOne);
        ASSERT_EQ(install.Run({"--console", "--server", m_nginx.BaseUrl()}, m_releaseOne), 0) << install.Stderr();
        m_record.before = test::ReadRegularFile(m_releaseOne / kInstalledFilesPath);
        m_release.before = test::ReadRegularFile(m_releaseOne / kReleaseStatePath);
        ASSERT_TRUE(m_record.before.has_value());
        ASSERT_EQ(m_release.before, "1\n");
        ASSERT_TRUE(Publish(2));
        m_pointer = CurrentPointer();
        m_index = CurrentIndex();
        m_patchBytes = PatchBytes(first, m_index);
        for (const std::string& path :
             {std::string(kPointerPath), std::string(kPointerSignaturePath), StoredIndexPath(m_pointer.index)})
            m_listBytes += fs::file_size(m_web / path);
#endif
    }

    fs::path Launcher() const {
#ifdef ZARN_SIGNED_LAUNCHER_BINARY
        if (Http()) return ZARN_SIGNED_LAUNCHER_BINARY;
#endif
        return ZARN_LAUNCHER_BINARY;
    }

    std::vector<std::string> Args() const {
        if (!Http()) return {"--console", "--server", "127.0.0.1:" + std::to_string(m_server.Port())};
        return {"--console",
                "--server",
                m_nginx.BaseUrl(),
                "--limit-rate",
                kHttpRate,
                "--connections",
                std::to_string(kHttpInFlight)};
    }

#ifdef ZARN_SIGNED_LAUNCHER_BINARY
    bool Publish(int release) {
        std::string output;
        const int status = test::RunProgram(
            ZARN_SERVER_BINARY,
            {"http-release", "--root", (m_work.Path() / ("release" + std::to_string(release))).string(), "--out",
             m_web.string(), "--release", std::to_string(release), "--sign-key", ZARN_TEST_SECRET_KEY},
            output);
        EXPECT_EQ(status, 0) << output;
        return status == 0;
    }
#endif

    ReleasePointer CurrentPointer() const {
        return ParseReleasePointer(test::ReadWholeFile(m_web / kPointerPath)).pointer.value_or(ReleasePointer{});
    }
    ReleaseIndex CurrentIndex() const {
        const IndexParse parse = ParseReleaseIndex(test::ReadWholeFile(m_web / IndexPath(CurrentPointer().index)));
        EXPECT_TRUE(parse.index.has_value());
        return parse.index.value_or(ReleaseIndex{});
    }

    // The stored bytes of the chunks of `next` that `previous` lacks, each once:
    // what an install of `previous` fetches.
    static std::uint64_t PatchBytes(const ReleaseIndex& previous, const ReleaseIndex& next) {
        std::set<Sha256Digest> have;
        for (const IndexedFile& file : previous.files)
            for (const IndexedChunk& chunk : file.chunks) have.insert(chunk.sha256);
        std::uint64_t bytes = 0;
        for (const IndexedFile& file : next.files)
            for (const IndexedChunk& chunk : file.chunks)
                if (have.insert(chunk.sha256).second) bytes += chunk.stored;
        return bytes;
    }

    // A fresh install folder holding the old release.
    fs::path FreshInstall(int round) {
        const fs::path install = m_work.Path() / "installs" / std::to_string(round);
        fs::create_directories(install);
        if (Http()) {
            fs::copy(m_releaseOne, install, fs::copy_options::recursive);
            return install;
        }
        for (const GameFile& file : m_files) {
            if (!file.before) continue;
            fs::create_directories((install / file.path).parent_path());
            std::ofstream(install / file.path, std::ios::binary) << *file.before;
        }
        return install;
    }

    // What a kill may not split: the game's files and, for a signed release,
    // the record of them and the accepted release.
    std::vector<const GameFile*> Watched() const {
        std::vector<const GameFile*> watched;
        for (const GameFile& file : m_files) watched.push_back(&file);
        if (Http()) watched.insert(watched.end(), {&m_record, &m_release});
        return watched;
    }

    // The install as the next start sees it: with a commit journal left, each
    // file it lists whose temporary file is still there is that file, each file
    // it drops is gone, and its release is the accepted one.
    std::map<std::string, std::optional<std::string>> NextStartView(const fs::path& install) const {
        std::map<std::string, std::optional<std::string>> view;
        for (const GameFile* file : Watched()) view[file->path] = test::ReadRegularFile(install / file->path);
        const std::optional<std::string> journal = test::ReadRegularFile(install / kCommitJournalPath);
        if (!journal) return view;
        const std::optional<CommitPlan> plan = ParseCommitJournal(*journal);
        EXPECT_TRUE(plan.has_value()) << "a journal the next start refuses:\n" << *journal;
        if (!plan) return view;
        for (const CommitMove& move : plan->moves) {
            const std::optional<std::string> staged = test::ReadRegularFile(install / move.temporary);
            if (staged) view[move.target] = staged;
        }
        for (const CommitDrop& drop : plan->drops) view[drop.path] = std::nullopt;
        if (plan->release) view[kReleaseStatePath] = std::to_string(*plan->release) + "\n";
        return view;
    }

    // The whole install old or the whole install new; true when new.
    bool ExpectOldOrNewRelease(const fs::path& install) {
        const auto view = NextStartView(install);
        bool allOld = true;
        bool allNew = true;
        for (const GameFile* file : Watched()) {
            allOld = allOld && view.at(file->path) == file->before;
            allNew = allNew && view.at(file->path) == file->after;
        }
        EXPECT_TRUE(allOld || allNew) << "a mix of the old and the new release, or a file half written";
        if (!allOld && !allNew) {
            for (const GameFile* file : Watched()) {
                const auto& now = view.at(file->path);
                ADD_FAILURE() << file->path << ": "
                              << (now == file->after    ? "new"
                                  : now == file->before ? "old"
                                                        : "neither");
            }
        }
        return allNew && !allOld;
    }

    void ExpectCompleteInstall(const fs::path& install) {
        for (const GameFile* file : Watched())
            EXPECT_EQ(test::ReadRegularFile(install / file->path), file->after) << file->path;
        EXPECT_EQ(test::TemporaryFilesBelow(install), std::vector<fs::path>{});
        EXPECT_FALSE(fs::exists(install / kCommitJournalPath));
        EXPECT_FALSE(fs::exists(install / kChunkStoreFolder)) << "chunks kept after the update landed";
    }

    // One uninterrupted update of a fresh install; over HTTP it also tells the
    // new release's record and fetches exactly the patch.
    RunTiming Calibrate() {
        const fs::path install = FreshInstall(-1);
        if (Http()) {
            EXPECT_TRUE(m_nginx.Mark("calibration"));
        }
        test::LauncherProcess launcher{Launcher()};
        RunTiming timing;
        const auto start = Clock::now();
        const auto since = [&] { return std::chrono::duration_cast<Micros>(Clock::now() - start); };
        EXPECT_TRUE(launcher.Start(Args(), install));
        test::Eventually([&] { return Contains(launcher, "Updating file 1/") || launcher.HasEnded(); },
                         std::chrono::seconds(60), kPoll);
        timing.firstFile = since();
        test::Eventually([&] { return Contains(launcher, "Apply changes") || launcher.HasEnded(); },
                         std::chrono::seconds(60), kPoll);
        timing.commit = since();
        EXPECT_EQ(launcher.Wait(), 0) << launcher.Stderr();
        timing.end = since();
        if (Http()) {
            EXPECT_TRUE(m_nginx.Mark("calibration-end"));
            m_record.after = test::ReadRegularFile(install / kInstalledFilesPath);
            EXPECT_TRUE(m_record.after.has_value() && m_record.after != m_record.before);
            const auto runs = RequestsByRun(m_nginx.RangeLog(), {"calibration", "calibration-end"});
            EXPECT_EQ(PackBytes(runs.at(0)), m_patchBytes) << "an uninterrupted update fetched more than the patch";
        }
        ExpectCompleteInstall(install);
        return timing;
    }

    // Where the runs of a round are killed, drawn afresh each round.
    std::vector<KillPoint> KillPoints(int round, const RunTiming& timing, std::mt19937& random) const {
        std::vector<KillPoint> points;
        if (!Http()) {
            // From a little before the first file (the end of the list) to the
            // end of the last, once or twice in a row: the second run starts
            // over the leftovers of the first.
            std::uniform_int_distribution<long long> moment(timing.firstFile.count() * 3 / 4, timing.end.count());
            const int kills = 1 + static_cast<int>(random() % 2);
            for (int i = 0; i < kills; ++i) points.push_back({KillPoint::Kind::AtMoment, Micros(moment(random)), 0});
            return points;
        }
        std::uniform_real_distribution<double> share(0.1, 0.9);
        const int downloads = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < downloads; ++i) points.push_back({KillPoint::Kind::WhenStaged, {}, share(random)});
        // Then the commit: every other round as soon as its journal is there,
        // so that the next start surely has one to finish; else at any moment.
        std::uniform_int_distribution<long long> inCommit(0, (timing.end - timing.commit).count());
        if (round % 2 == 0)
            points.push_back({KillPoint::Kind::InJournal, {}, 0});
        else
            points.push_back({KillPoint::Kind::InCommit, Micros(inCommit(random)), 0});
        // Half the time the run after that too, in what it does first: the
        // roll-forward of a journal left, the release list, the plan.
        if (random() % 2 == 0) {
            std::uniform_int_distribution<long long> early(0, timing.firstFile.count());
            points.push_back({KillPoint::Kind::AtMoment, Micros(early(random)), 0});
        }
        return points;
    }

    void RunUntil(test::LauncherProcess& launcher, const fs::path& install, const KillPoint& point) {
        switch (point.kind) {
            case KillPoint::Kind::AtMoment: std::this_thread::sleep_for(point.moment); break;
            case KillPoint::Kind::WhenStaged: {
                const std::uint64_t kept = std::min(StagedBytes(install), m_patchBytes);
                const auto goal =
                    kept + static_cast<std::uint64_t>(point.share * static_cast<double>(m_patchBytes - kept));
                test::Eventually([&] { return StagedBytes(install) >= goal || launcher.HasEnded(); },
                                 std::chrono::seconds(60), kPoll);
                break;
            }
            case KillPoint::Kind::InCommit:
                test::Eventually([&] { return Contains(launcher, "Apply changes") || launcher.HasEnded(); },
                                 std::chrono::seconds(60), kPoll);
                std::this_thread::sleep_for(point.moment);
                break;
            case KillPoint::Kind::InJournal:
                test::Eventually([&] { return Contains(launcher, "Apply changes") || launcher.HasEnded(); },
                                 std::chrono::seconds(60), kPoll);
                test::Eventually([&] { return fs::exists(install / kCommitJournalPath) || launcher.HasEnded(); },
                                 std::chrono::seconds(60), Micros(20));
                break;
        }
    }

    // The chunks of the new release that zarn-staging/ holds, each as the
    // path of its pack and its offset there. Read from a copy: the next run
    // finds the store as the kill left it.
    using ChunkPlaces = std::set<std::pair<std::string, std::uint64_t>>;
    ChunkPlaces KeptChunks(const fs::path& install) const {
        ChunkPlaces kept;
        if (!fs::exists(install / kChunkStoreFolder)) return kept;
        test::TempDir copy;
        fs::copy(install / kChunkStoreFolder, copy.Path() / kChunkStoreFolder, fs::copy_options::recursive);
        ChunkStore store;
        EXPECT_TRUE(store.Open(copy.Path().string(), m_pointer.index));
        for (const IndexedFile& file : m_index.files)
            for (const IndexedChunk& chunk : file.chunks)
                if (store.Has(chunk)) kept.insert({"/" + PackPath(m_index.packs[chunk.pack].sha256), chunk.offset});
        return kept;
    }

    // The requests nginx logged for each run, told apart by the marks made
    // before each (`marks`, the last one after the last run): nginx numbers
    // connections as it accepts them, so a killed run's requests, logged as
    // nginx sees its connections close, still fall between its marks.
    static std::vector<std::vector<test::RangeLogEntry>> RequestsByRun(const std::vector<test::RangeLogEntry>& log,
                                                                       const std::vector<std::string>& marks) {
        std::vector<std::uint64_t> bounds;
        for (const std::string& mark : marks) {
            const auto found = std::find_if(log.begin(), log.end(), [&](const test::RangeLogEntry& entry) {
                return entry.path == "/.marks/" + mark;
            });
            EXPECT_NE(found, log.end()) << "no mark " << mark << " in nginx's log";
            bounds.push_back(found == log.end() ? 0 : found->connection);
        }
        std::vector<std::vector<test::RangeLogEntry>> runs(marks.size() - 1);
        for (const test::RangeLogEntry& entry : log) {
            const auto after = std::upper_bound(bounds.begin(), bounds.end(), entry.connection);
            if (after == bounds.begin() || after == bounds.end() || entry.path.starts_with("/.marks/")) continue;
            runs[static_cast<std::size_t>(after - bounds.begin() - 1)].push_back(entry);
        }
        return runs;
    }

    static std::uint64_t PackBytes(const std::vector<test::RangeLogEntry>& requests) {
        std::uint64_t bytes = 0;
        for (const test::RangeLogEntry& entry : requests)
            if (entry.path.starts_with("/packs/")) bytes += entry.bodyBytesSent;
        return bytes;
    }

    // Across the runs of one update (the last one completes it; `killed` says
    // which of the others a kill ended, `keptBefore` what zarn-staging/ held
    // as each began): no run asks for a chunk kept, nor for a range a killed
    // run had read whole (one its connection went on from), so what is fetched
    // twice was in flight at a kill; nginx sent the patch, the release list of
    // each run, and again at most the ranges in flight at each kill.
    void ExpectEachChunkFetchedOnce(int round, const std::vector<std::string>& marks, const std::vector<bool>& killed,
                                    const std::vector<ChunkPlaces>& keptBefore) {
        const auto runs = RequestsByRun(m_nginx.RangeLog(), marks);
        // pack -> [first, end) of the ranges read whole by a killed run
        std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> readWhole;
        std::uint64_t sent = 0;
        std::uint64_t packBytes = 0;
        std::uint64_t sentInFlight = 0;  // for the ranges under way at the kills
        for (std::size_t i = 0; i < runs.size(); ++i) {
            for (const test::RangeLogEntry& entry : runs[i]) {
                sent += entry.bodyBytesSent;
                if (!entry.path.starts_with("/packs/")) continue;
                packBytes += entry.bodyBytesSent;
                EXPECT_TRUE(entry.first && entry.last) << entry.path << " fetched whole, not a range of it";
                if (!entry.first || !entry.last) continue;
                const auto kept = keptBefore[i].lower_bound({entry.path, *entry.first});
                EXPECT_FALSE(kept != keptBefore[i].end() && kept->first == entry.path && kept->second <= *entry.last)
                    << "round " << round << ", run " << i << " fetched again the chunk at " << kept->second << " of "
                    << entry.path << ", kept in " << kChunkStoreFolder;
                for (const auto& [first, end] : readWhole[entry.path]) {
                    EXPECT_FALSE(*entry.first < end && first <= *entry.last)
                        << "round " << round << ", run " << i << " asked again for bytes " << *entry.first << "-"
                        << *entry.last << " of " << entry.path << ", read whole by an earlier run";
                }
            }
            if (i + 1 == runs.size() || !killed[i]) continue;
            std::map<std::uint64_t, std::uint64_t> lastOnConnection;
            for (const test::RangeLogEntry& entry : runs[i])
                lastOnConnection[entry.connection] =
                    std::max(lastOnConnection[entry.connection], entry.connectionRequests);
            for (const test::RangeLogEntry& entry : runs[i]) {
                if (!entry.path.starts_with("/packs/") || !entry.first || !entry.last) continue;
                // The last request of a connection may have been under way at the kill.
                if (entry.connectionRequests == lastOnConnection[entry.connection])
                    sentInFlight += entry.bodyBytesSent;
                else if (entry.bodyBytesSent == *entry.last - *entry.first + 1)
                    readWhole[entry.path].push_back({*entry.first, *entry.last + 1});
            }
        }
        const auto kills = static_cast<std::uint64_t>(std::count(killed.begin(), killed.end(), true));
        const std::uint64_t inFlight = kills * kHttpInFlight * kMaxRangeBytes;
        const std::uint64_t again = packBytes - std::min(packBytes, m_patchBytes);
        EXPECT_GE(packBytes, m_patchBytes) << "round " << round << ": less than the patch fetched";
        EXPECT_LE(again, sentInFlight) << "round " << round << ": fetched again what was not in flight at a kill";
        EXPECT_LE(sent, m_patchBytes + inFlight + runs.size() * m_listBytes)
            << "round " << round << ": chunks fetched again beyond those in flight at the kills";
        const auto n = [](std::uint64_t value) { return static_cast<unsigned long long>(value); };
        std::printf("round %d, %llu kills in %zu runs: nginx sent %llu bytes = patch %llu + fetched again %llu "
                    "(%.0f %% of the %llu sent for ranges in flight at the kills; bound %llu x %llu x 2 MiB = %llu) "
                    "+ pointer, signature and index %llu (bound %zu runs x %llu)\n",
                    round, n(kills), runs.size(), n(sent), n(m_patchBytes), n(again),
                    sentInFlight == 0 ? 0.0 : 100.0 * static_cast<double>(again) / static_cast<double>(sentInFlight),
                    n(sentInFlight), n(kills), n(kHttpInFlight), n(inFlight), n(sent - packBytes), runs.size(),
                    n(m_listBytes));
    }

    const std::vector<GameFile> m_files = GetParam() == Protocol::Http ? HttpGameFiles() : GameFiles();
    test::TempDir m_work;
    test::ServerProcess m_server{ZARN_SERVER_BINARY};
    // HTTP: the web root, release 1 as the launcher installed it, and the two
    // files beside Game that land with it.
    fs::path m_web = m_work.Path() / "web";
    fs::path m_releaseOne = m_work.Path() / "release1-installed";
    test::NginxProcess m_nginx;
    GameFile m_record{kInstalledFilesPath, std::nullopt, std::nullopt};
    GameFile m_release{kReleaseStatePath, std::nullopt, "2\n"};
    ReleasePointer m_pointer;  // release 2's
    ReleaseIndex m_index;
    std::uint64_t m_patchBytes = 0;
    std::uint64_t m_listBytes = 0;  // the pointer, its signature and the index
};

TEST_P(CrashConsistencyTest, KilledAtAnyMomentTheGameIsTheOldOrTheNewReleaseAndTheNextRunCompletes) {
    const RunTiming timing = Calibrate();
    ASSERT_FALSE(HasFailure());

    std::mt19937 random(4527);
    int killedNew = 0;      // the new release was in place (or its commit journaled)
    int killedMidFile = 0;  // a temporary file was left: the kill hit the staging
    int killedMidCommit = 0;
    int killedWithChunks = 0;  // chunks kept in zarn-staging/
    for (int round = 0; round < (Http() ? kHttpRounds : kTcpRounds); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path install = FreshInstall(round);
        std::vector<std::string> marks;
        std::vector<bool> killed;
        std::vector<ChunkPlaces> keptBefore{{}};
        const auto mark = [&] {
            if (!Http()) return;
            marks.push_back("round" + std::to_string(round) + "-" + std::to_string(marks.size()));
            EXPECT_TRUE(m_nginx.Mark(marks.back()));
        };
        for (const KillPoint& point : KillPoints(round, timing, random)) {
            mark();
            test::LauncherProcess launcher{Launcher()};
            ASSERT_TRUE(launcher.Start(Args(), install));
            RunUntil(launcher, install, point);
            launcher.SendSignal(SIGKILL);
            launcher.Wait();
            killed.push_back(launcher.KilledBy() == SIGKILL);
            const bool updated = ExpectOldOrNewRelease(install);
            if (killed.back() && updated) ++killedNew;
            if (fs::exists(install / kCommitJournalPath))
                ++killedMidCommit;
            else if (!test::TemporaryFilesBelow(install).empty())
                ++killedMidFile;
            if (StagedBytes(install) > 0) ++killedWithChunks;
            if (Http()) keptBefore.push_back(KeptChunks(install));
        }
        mark();
        test::LauncherProcess next{Launcher()};
        ASSERT_EQ(next.Run(Args(), install), 0) << next.Stderr() << "\nserver log:\n"
                                                << (Http() ? m_nginx.ErrorLog() : m_server.Log());
        ExpectCompleteInstall(install);
        if (Http()) {
            mark();
            ExpectEachChunkFetchedOnce(round, marks, killed, keptBefore);
        }
        // The game the last run started (and one a killed run started) may
        // still write its record there: removed once it has finished.
        EXPECT_TRUE(test::Eventually([&] {
            std::error_code error;
            fs::remove_all(install, error);
            return !error;
        }));
    }
    // Not a check of the launcher: a sign that the kills did land among the installs.
    std::printf("%d kills left files staged, %d a commit journal, %d found the new release in place, %d left chunks "
                "kept\n",
                killedMidFile, killedMidCommit, killedNew, killedWithChunks);
}

INSTANTIATE_TEST_SUITE_P(Protocols, CrashConsistencyTest, ::testing::Values(Protocol::Tcp, Protocol::Http),
                         [](const ::testing::TestParamInfo<Protocol>& info) { return ProtocolName(info.param); });

}  // namespace
}  // namespace zarn
