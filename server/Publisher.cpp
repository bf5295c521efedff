/*
 * Builds a catalog in three stages. Walk lists the files with their disk and wire paths, and
 * ListPublishable rejects the whole listing if RefusedPaths finds fault with it. Publish then runs
 * PublishOne for each file on a thread pool, where a file is hashed, looked up in the cache by its
 * SHA-256 and compressed if it is not there. The results are gathered only after the pool has been
 * joined, then sorted by path and totalled.
 */
#include "server/Publisher.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "files/WirePath.h"
#include "platform/Directory.h"
#include "platform/InputFile.h"
#include "server/CompressionCache.h"
#include "server/ContentDigest.h"
#include "server/Log.h"
#include "server/PublishProgress.h"
#include "server/RefusedPaths.h"

namespace zarn::server {
namespace {

// The launcher keeps sizes in signed 32-bit values.
constexpr std::uint64_t kMaxFileSize = 0x7fffffff;
// Also the end-of-file test in Examine: a read that returns less than this is taken as the last
// one.
constexpr std::size_t kHashReadSize = 1 << 20;

// A disk path for the log: bytes that are not printable ASCII or part of valid
// UTF-8 are escaped, so a file name can never break a log line.
std::string Printable(const std::string& path) {
    // Judged for the whole path: one invalid sequence makes every byte from 0x80 up come out
    // escaped, while a valid path keeps its accented letters. A line feed becomes the four
    // characters \x0a.
    const bool utf8 = Utf8ToUtf16(path).has_value();
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && !utf8)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void Skip(const std::string& path, const std::string& why) { LogWarning("skipped " + Printable(path) + ": " + why); }

}  // namespace

bool Walk(const std::filesystem::path& root, std::vector<SourceFile>& files, std::uint64_t& skipped) {
    struct Folder {
        std::string diskPath;
        std::u16string wirePrefix;  // "" or "Game\data\"
    };
    // Folders still to be read, used as a stack: the last one found is read next. This avoids
    // recursion, so deep trees do not use up the call stack.
    std::vector<Folder> pending{{root.string(), u""}};
    bool first = true;
    while (!pending.empty()) {
        const Folder folder = std::move(pending.back());
        pending.pop_back();
        platform::DirectoryReader reader;
        if (!reader.Open(folder.diskPath)) {
            // Only the root's failure ends the walk; any later folder is skipped with everything
            // below it.
            if (first) return false;
            Skip(folder.diskPath, "cannot open the folder");
            ++skipped;
            continue;
        }
        first = false;
        platform::DirectoryEntry entry;
        while (reader.Next(entry)) {
            const std::string diskPath = folder.diskPath + "/" + entry.name;
            if (entry.kind == platform::EntryKind::SymbolicLink) {
                Skip(diskPath, "symbolic links are not followed");
                ++skipped;
                continue;
            }
            if (entry.kind == platform::EntryKind::Other) {
                Skip(diskPath, "not a regular file or folder");
                ++skipped;
                continue;
            }
            // Disk names are bytes, wire paths are UTF-16, so a name that does not convert has no
            // wire form.
            const auto name = Utf8ToUtf16(entry.name);
            if (!name) {
                Skip(diskPath, "the name is not valid UTF-8");
                ++skipped;
                continue;
            }
            if (name->find(kWireSeparator) != std::u16string::npos) {
                Skip(diskPath, "a backslash in a name would split the path on the wire");
                ++skipped;
                continue;
            }
            std::u16string wirePath = folder.wirePrefix + *name;
            // Tested for folders too, so one that is already too long is skipped once instead of
            // once for each file below it.
            if (wirePath.size() > kMaxPathUnits) {
                Skip(diskPath, "the path has " + std::to_string(wirePath.size()) + " UTF-16 units, at most " +
                                   std::to_string(kMaxPathUnits) + " fit");
                ++skipped;
                continue;
            }
            if (entry.kind == platform::EntryKind::Directory) {
                // The separator is added here, so a child only appends its name: the prefix
                // "Game\" and the name "data" give "Game\data".
                pending.push_back({diskPath, wirePath + kWireSeparator});
            } else if (entry.size > kMaxFileSize) {
                Skip(diskPath, "larger than 2 GiB");
                ++skipped;
            } else {
                files.push_back({diskPath, std::move(wirePath), entry.size});
            }
        }
    }
    return true;
}

namespace {

// Reads the file once for its facts; false when it cannot be opened.
bool Examine(const std::string& path, std::stop_token stop, ContentFacts& facts) {
    platform::InputFile input;
    if (!input.Open(path)) return false;
    ContentDigest digest;
    // Uninitialised: a small file touches only the pages it fills.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kHashReadSize);
    for (;;) {
        // Asked before each block of 1 MiB, so a stop does not have to wait for a huge file to be
        // read through.
        if (stop.stop_requested()) return false;
        const std::size_t got = input.Read(buffer.get(), kHashReadSize);
        if (!digest.Add(buffer.get(), got)) return false;
        // A file of exactly 1 MiB takes a second read, which returns 0 and ends the loop.
        if (got < kHashReadSize) break;
    }
    return digest.Finish(facts);
}

// One file's way into the catalog; nothing when it is left out.
std::optional<CatalogEntry> PublishOne(const SourceFile& file, const CompressionCache& cache, bool mapData,
                                       std::stop_token stop, std::atomic<std::uint64_t>& compressed) {
    ContentFacts facts;
    if (!Examine(file.diskPath, stop, facts)) {
        if (!stop.stop_requested()) Skip(file.diskPath, "cannot read the file");
        return std::nullopt;
    }
    // The key is the content, not the path: a renamed file, or a second copy of one, finds the
    // same entry.
    std::optional<CachedFile> cached = cache.Find(facts.sha256);
    if (!cached) {
        // Compress; the facts are taken again from the bytes actually compressed.
        CachedFile stored;
        const StoreResult result = cache.Store(file.diskPath, stop, facts, stored);
        if (result != StoreResult::Stored) {
            if (result != StoreResult::Cancelled) Skip(file.diskPath, StoreResultName(result));
            return std::nullopt;
        }
        cached = std::move(stored);
        // Relaxed order is enough for a plain counter whose final value is read after the pool is
        // joined.
        compressed.fetch_add(1, std::memory_order_relaxed);
    }
    // Checked again although Walk has checked the size: the file may have grown since, and
    // compressed data can be larger than its source. The casts to 32 bits below rely on this.
    if (facts.size > kMaxFileSize || cached->packedSize > kMaxFileSize) {
        Skip(file.diskPath, "larger than 2 GiB");
        return std::nullopt;
    }
    CatalogEntry entry;
    SetPath(entry.record.path, file.wirePath);
    entry.record.size = static_cast<std::uint32_t>(facts.size);
    entry.record.byteSum = facts.byteSum;
    entry.dataPath = std::move(cached->path);
    entry.packedSize = static_cast<std::uint32_t>(cached->packedSize);
    // A failed mapping does not cost the file its place: the entry goes out unmapped and still
    // names its data file.
    if (mapData) entry.mapped = platform::MappedFile::Open(entry.dataPath);
    // A mapping of any other length than the recorded packed size is dropped, which leaves the
    // entry in the same state as a failed mapping.
    if (entry.mapped && entry.mapped->Bytes().size() != entry.packedSize) entry.mapped.reset();
    return entry;
}

// Compares whole path components, not characters: "/srv/game/cache" is inside "/srv/game",
// "/srv/game2" is not. Equal paths count as inside. Both paths should be canonical, since ".." and
// links are not resolved here.
bool Inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto it = inner.begin();
    for (const auto& part : outer) {
        if (part.empty()) continue;  // trailing separator
        if (it == inner.end() || *it != part) return false;
        ++it;
    }
    return true;
}

}  // namespace

bool CheckFolders(const std::filesystem::path& root, const std::filesystem::path& cache, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        error = "the root " + root.string() + " is not a folder";
        return false;
    }
    // Symbolic links are resolved first, so a link cannot hide that the cache lies in the root.
    // The weak form accepts a cache folder that does not exist yet.
    const auto realRoot = std::filesystem::weakly_canonical(root, ec);
    const auto realCache = std::filesystem::weakly_canonical(cache, ec);
    if (ec || cache.empty() || Inside(realCache, realRoot)) {
        error = "the cache folder " + cache.string() + " must lie outside the root " + root.string();
        return false;
    }
    return true;
}

std::optional<FolderListing> ListPublishable(const std::filesystem::path& root) {
    FolderListing listing;
    if (!Walk(root, listing.files, listing.skipped)) {
        LogError("cannot publish: cannot open the root " + root.string());
        return std::nullopt;
    }
    const std::vector<std::string> refused = RefusedPaths(listing.files);
    if (refused.empty()) return listing;
    // Every refused path is logged before giving up, so that all of them can be put right in one
    // go.
    for (const std::string& line : refused) LogError("cannot publish " + line);
    LogError("cannot publish " + root.string() + ": launchers refuse " + std::to_string(refused.size()) +
             (refused.size() == 1 ? " path" : " paths") + " in it (above); rename or remove them");
    return std::nullopt;
}

CatalogPtr Publish(const PublishSettings& settings, std::stop_token stop, PublishSummary& summary,
                   std::optional<FolderListing> listed) {
    const auto start = std::chrono::steady_clock::now();
    summary = {};
    std::string error;
    CompressionCache cache(settings.cache);
    // The order matters: the cache is prepared only once its place has been accepted, so nothing
    // is set up inside the root. Either step leaves its reason in error.
    if (!CheckFolders(settings.root, settings.cache, error) || !cache.Prepare(error)) {
        LogError("cannot publish: " + error);
        return nullptr;
    }
    if (!listed) listed = ListPublishable(settings.root);
    if (!listed) return nullptr;
    const std::vector<SourceFile>& files = listed->files;
    summary.skipped = listed->skipped;
    std::uint64_t totalBytes = 0;
    for (const SourceFile& file : files) totalBytes += file.size;

    // One slot for each file, sized in advance: each task writes only its own slot, so the vector
    // needs no lock.
    std::vector<std::optional<CatalogEntry>> results(files.size());
    std::atomic<std::uint64_t> filesDone{0}, bytesDone{0}, compressed{0};
    std::mutex doneMutex;
    std::condition_variable allDone;
    {
        // Largest first, so that one big file does not run alone at the end.
        std::vector<std::size_t> order(files.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Sizes 5, 90 and 20 give the order 1, 2, 0. Only indexes move, so results still match
        // files by position.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
        asio::thread_pool pool(std::max(1u, settings.threads));
        for (const std::size_t i : order) {
            // The index is copied because the loop variable changes; everything else is captured
            // by reference and stays alive until the pool is joined below.
            asio::post(pool, [&, i] {
                if (!stop.stop_requested())
                    results[i] = PublishOne(files[i], cache, settings.mapData, stop, compressed);
                // Counted even when the file failed or a stop skipped it; otherwise the wait below
                // would never end. These are the sizes totalBytes was summed from, so the two meet
                // exactly.
                bytesDone.fetch_add(files[i].size, std::memory_order_relaxed);
                if (filesDone.fetch_add(1) + 1 == files.size()) {
                    // Taking the mutex before notifying means the wakeup cannot fall between the
                    // waiter's test of the count and its sleep.
                    const std::lock_guard lock(doneMutex);
                    allDone.notify_all();
                }
            });
        }
        std::optional<PublishProgress> progress;
        if (settings.showProgress) progress.emplace(files.size(), totalBytes, settings.terminal);
        std::unique_lock lock(doneMutex);
        // Wakes every 200 ms to report progress. With no files at all the condition holds at once,
        // though no task ever notifies.
        while (!allDone.wait_for(lock, std::chrono::milliseconds(200), [&] { return filesDone == files.size(); })) {
            if (progress) progress->Update(filesDone, bytesDone);
        }
        // Must come before the join: the waiter can see the full count on a timeout while the last
        // task is still waiting for this mutex, and joining with it held would deadlock.
        lock.unlock();
        pool.join();
        if (progress) progress->Finish(filesDone, bytesDone);
    }
    // After a stop the empty slots include files that were never tried, so the partial list is
    // discarded.
    if (stop.stop_requested()) return nullptr;

    // The list goes out sorted by path, whatever order the folder had.
    std::vector<CatalogEntry> entries;
    std::set<std::string> used;
    for (std::optional<CatalogEntry>& result : results) {
        if (!result) {
            ++summary.skipped;
            continue;
        }
        summary.bytes += result->record.size;
        summary.packedBytes += result->packedSize;
        // Files with equal content share one cache entry, and the set keeps its name once. Only
        // the name is kept, without the folder.
        used.insert(std::filesystem::path(result->dataPath).filename().string());
        entries.push_back(std::move(*result));
    }
    std::sort(entries.begin(), entries.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
        return PathView(a.record.path) < PathView(b.record.path);
    });
    summary.files = entries.size();
    summary.compressed = compressed;
    // A file can be compressed and then left out for its size, so compressed may exceed files; the
    // min keeps the unsigned subtraction from wrapping. With 3 files listed and 4 compressed,
    // reused is 0.
    summary.reused = summary.files - std::min(summary.files, summary.compressed);
    if (settings.pruneCache) summary.pruned = cache.RemoveAllBut(used);
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return std::make_shared<const Catalog>(std::move(entries));
}

}  // namespace zarn::server
