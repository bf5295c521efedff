/*
 * Keeps published snapshots on disk and turns them back into catalogs. Publishing runs from
 * FromCatalog to Commit, and Prune clears out what is old; reading runs from CurrentId through
 * Load to OpenCatalog. The object holds only the cache path, so everything passes through the
 * folder, and what is read back is checked again: the form of the pointer, the digest and id of
 * the snapshot, the length of each entry.
 */
#include "server/SnapshotStore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "platform/FileSync.h"
#include "server/CompressionCache.h"

namespace zarn::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSnapshotFolder = "snapshots";
constexpr const char* kPointer = "current";
constexpr std::string_view kTempPrefix = ".tmp-";
// A pointer file holds one id and a newline; anything longer is not one.
constexpr std::size_t kMaxPointerSize = 64;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The random part keeps processes apart and the atomic counter keeps calls and threads apart, so
// writers do not share a temporary file. Prune knows leftovers by the prefix, which cannot begin
// an id.
std::string TempName() {
    static const std::uint64_t processPart = std::random_device{}();
    static std::atomic<std::uint64_t> counter{0};
    return std::string(kTempPrefix) + std::to_string(processPart) + "-" + std::to_string(counter++);
}

// Writes `text` to a temporary file in `folder`, puts it on disk and renames it to `name`.
bool WriteWhole(const fs::path& folder, const std::string& name, const std::string& text, std::string& error) {
    // In the same folder as the target, since a rename replaces a file in one step only within one
    // file system.
    const fs::path temp = folder / TempName();
    bool ok = false;
    {
        std::unique_ptr<std::FILE, FileCloser> out(std::fopen(temp.c_str(), "wb"));
        if (out) {
            ok = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size() && platform::SyncToDisk(out.get());
            // fclose stands left of && so that it runs even after a failed write, and release()
            // keeps the deleter from closing the file again. A failed close counts as a failed
            // write.
            ok = std::fclose(out.release()) == 0 && ok;
        }
    }
    std::error_code ec;
    if (ok) fs::rename(temp, folder / name, ec);
    if (!ok || ec) {
        fs::remove(temp, ec);
        error = "cannot write " + (folder / name).string();
        return false;
    }
    return true;
}

std::optional<std::string> ReadSmallFile(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // One byte more than allowed, so that a file of exactly `limit` bytes can be told from a
    // longer one.
    text.resize(limit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) return std::nullopt;
    return text;
}

bool ParseEntryName(const std::string& name, Sha256& digest) {
    if (name.size() != 68 || !name.ends_with(".bz2")) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned value = 0;
        // sscanf is lenient: it skips blanks and takes one digit where two belong. The comparison
        // with EntryName after the loop settles the exact form.
        if (std::sscanf(name.c_str() + 2 * i, "%2x", &value) != 1) return false;
        digest[i] = static_cast<std::uint8_t>(value);
    }
    return CompressionCache::EntryName(digest) == name;
}

}  // namespace

SnapshotStore::SnapshotStore(fs::path cache) : m_cache(std::move(cache)) {}

Snapshot SnapshotStore::FromCatalog(const Catalog& catalog, std::int64_t publishedUnixMs) {
    Snapshot snapshot;
    snapshot.publishedUnix = publishedUnixMs / 1000;
    for (const CatalogEntry& entry : catalog.Entries()) {
        SnapshotFile file;
        file.record = entry.record;
        file.packedSize = entry.packedSize;
        ParseEntryName(fs::path(entry.dataPath).filename().string(), file.sha256);
        snapshot.files.push_back(file);
    }
    // Made last, since it covers the list. It keeps the milliseconds that publishedUnix drops:
    // 1700000000999 is stored there as 1700000000.
    snapshot.id = MakeSnapshotId(publishedUnixMs, snapshot.files);
    return snapshot;
}

bool SnapshotStore::Commit(const Snapshot& snapshot, std::string& error) const {
    const fs::path folder = m_cache / kSnapshotFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    // The pointer moves only once the snapshot file is in place. If the second write fails, the
    // old pointer stands and the new snapshot lies unused.
    return WriteWhole(folder, snapshot.id, EncodeSnapshot(snapshot), error) &&
           WriteWhole(m_cache, kPointer, snapshot.id + "\n", error);
}

std::optional<std::string> SnapshotStore::CurrentId() const {
    const auto text = ReadSmallFile(m_cache / kPointer, kMaxPointerSize);
    if (!text || !text->ends_with('\n')) return std::nullopt;
    std::string id = text->substr(0, text->size() - 1);
    if (!IsSnapshotId(id)) return std::nullopt;
    return id;
}

std::optional<Snapshot> SnapshotStore::Load(const std::string& id, std::string& error) const {
    if (!IsSnapshotId(id)) {
        error = "'" + id + "' is not a snapshot id";
        return std::nullopt;
    }
    const fs::path path = m_cache / kSnapshotFolder / id;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting from an empty file sets failbit, so an empty snapshot is reported as unreadable
    // too.
    if (!in || !(text << in.rdbuf())) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    SnapshotError why = SnapshotError::None;
    std::optional<Snapshot> snapshot = ParseSnapshot(text.str(), &why);
    if (!snapshot || snapshot->id != id) {
        error = path.string() + ": " + (snapshot ? "its id does not match its name" : SnapshotErrorName(why));
        return std::nullopt;
    }
    return snapshot;
}

CatalogPtr SnapshotStore::OpenCatalog(const Snapshot& snapshot, bool mapData, std::string& error) const {
    std::vector<CatalogEntry> entries;
    entries.reserve(snapshot.files.size());
    for (const SnapshotFile& file : snapshot.files) {
        CatalogEntry entry;
        entry.record = file.record;
        entry.packedSize = file.packedSize;
        entry.dataPath = (m_cache / CompressionCache::EntryName(file.sha256)).string();
        if (mapData) entry.mapped = platform::MappedFile::Open(entry.dataPath);
        std::error_code ec;
        // Without a mapping the length comes from the file system. Only lengths are compared; the
        // data is not hashed against its name.
        const std::uint64_t size = entry.mapped ? entry.mapped->Bytes().size() : fs::file_size(entry.dataPath, ec);
        if (ec || size != file.packedSize) {
            error = "snapshot " + snapshot.id + ": cache entry " + entry.dataPath +
                    (ec ? " is missing" : " has another length than listed");
            return nullptr;
        }
        entries.push_back(std::move(entry));
    }
    return std::make_shared<const Catalog>(std::move(entries), snapshot.id, snapshot.publishedUnix);
}

std::size_t SnapshotStore::Prune(std::size_t keep) const {
    const fs::path folder = m_cache / kSnapshotFolder;
    std::vector<std::string> ids;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IsSnapshotId(name)) {
            ids.push_back(name);
        } else if (name.starts_with(kTempPrefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    // An incomplete listing cannot tell which snapshots are newest, so none is removed, and no
    // entry either.
    if (ec) return 0;
    // Ids begin with a time of fixed width, so descending text order puts the newest first.
    std::sort(ids.begin(), ids.end(), std::greater<>());
    const std::optional<std::string> current = CurrentId();
    std::set<std::string> used;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::string error;
        // With keep = 2, four ids and the pointer on the oldest, the first two stay by position,
        // the last by the pointer, and the third goes. One that fails to load is removed as well.
        const bool kept = i < keep || ids[i] == current;
        const std::optional<Snapshot> snapshot = kept ? Load(ids[i], error) : std::nullopt;
        if (!snapshot) {
            std::error_code ignored;
            fs::remove(folder / ids[i], ignored);
            continue;
        }
        for (const SnapshotFile& file : snapshot->files) used.insert(CompressionCache::EntryName(file.sha256));
    }
    // Without a readable current snapshot, nothing tells which entries are in use.
    if (!current || used.empty()) return 0;
    return CompressionCache(m_cache).RemoveAllBut(used);
}

}  // namespace zarn::server
