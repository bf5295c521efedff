#include "files/LocalInventory.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "files/InventoryState.h"
#include "files/SafeFileWriter.h"
#include "files/ScanLocalFiles.h"
#include "files/ServerPath.h"
#include "files/WirePath.h"
#include "platform/FileStamp.h"
#include "platform/InputFile.h"
#include "platform/SystemTime.h"

namespace zarn {
namespace {

// A state file larger than this is not ours (a few thousand entries of about
// 250 bytes each are expected).
constexpr std::uint64_t kMaxStateBytes = 256ull * 1024 * 1024;
// File systems keep times at a coarser grain than the wall clock reads, and may
// lag it; files touched within this margin before a scan began are read again
// by the next one.
constexpr std::int64_t kClockMarginNs = 1'000'000'000;
// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr std::int64_t kEpochDifferenceTicks = 116444736000000000;

struct StateLocation {
    std::string root;  // the folder that holds the state file
    std::string name;  // its name there
};

std::optional<StateLocation> LocateState(std::u16string_view folder, const std::string& root) {
    std::optional<std::string> path = Utf16ToUtf8(folder);
    if (!path || path->empty()) return std::nullopt;
    std::replace(path->begin(), path->end(), '\\', '/');
    const std::size_t slash = path->rfind('/');
    if (slash == std::string::npos) return StateLocation{root, *path + kInventoryStateSuffix};
    return StateLocation{root + '/' + path->substr(0, slash), path->substr(slash + 1) + kInventoryStateSuffix};
}

// The stored state and the time it was written (the file's modification time).
std::optional<InventoryState> LoadState(const StateLocation& where, std::int64_t& writtenNs) {
    platform::InputFile file;
    if (!file.Open(where.root + "/" + where.name)) return std::nullopt;
    platform::FileStamp stamp;
    if (!file.Stamp(stamp) || stamp.size > kMaxStateBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(stamp.size);
    if (file.Read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    writtenNs = stamp.modifiedNs;
    return ParseInventoryState(bytes);
}

std::int64_t NowNs() { return (platform::SystemFileTimeNow() - kEpochDifferenceTicks) * 100; }

// True when a state whose cut-off is `trustBeforeNs` may vouch for `stamp`.
bool Vouches(const platform::FileStamp& stamp, std::int64_t trustBeforeNs) {
    return stamp.modifiedNs < trustBeforeNs && stamp.changedNs < trustBeforeNs;
}

bool StoreState(const StateLocation& where, const InventoryState& state) {
    const std::vector<std::uint8_t> bytes = EncodeInventoryState(state);
    SafeFileWriter writer;
    return writer.Begin(where.root, where.name) && writer.Write(bytes.data(), bytes.size()) && writer.Commit(false);
}

class StateMemo : public ScanMemo {
public:
    StateMemo(const InventoryState* old, std::int64_t trustBeforeNs) : m_trustBeforeNs(trustBeforeNs) {
        if (old == nullptr) return;
        m_old.reserve(old->entries.size());
        for (const InventoryEntry& entry : old->entries) m_old.emplace(entry.path, &entry);
    }

    std::optional<std::uint32_t> Known(std::u16string_view path, const platform::FileStamp& stamp) override {
        const auto found = m_old.find(std::u16string(path));
        if (found == m_old.end()) return std::nullopt;
        const InventoryEntry& entry = *found->second;
        // Racily clean: a change in the same clock tick as the state was taken
        // would leave every stamp field as stored.
        if (entry.stamp != stamp || !Vouches(stamp, m_trustBeforeNs)) return std::nullopt;
        m_next.entries.push_back(entry);
        ++m_trusted;
        return entry.byteSum;
    }

    void Learned(std::u16string_view path, const platform::FileStamp& stamp, std::uint32_t byteSum) override {
        m_next.entries.push_back({std::u16string(path), byteSum, stamp});
        ++m_learned;
    }

    InventoryState& Next() { return m_next; }
    std::size_t Trusted() const { return m_trusted; }
    std::size_t Learned() const { return m_learned; }

private:
    std::unordered_map<std::u16string, const InventoryEntry*> m_old;
    std::int64_t m_trustBeforeNs;
    InventoryState m_next;
    std::size_t m_trusted = 0;
    std::size_t m_learned = 0;
};

}  // namespace

ScanResult TakeInventory(std::u16string_view folder, std::vector<FileRecord>& records, InventoryMode mode,
                         const std::string& root, InventoryReport* report, std::stop_token stop) {
    const std::int64_t scanStartNs = NowNs();
    const std::optional<StateLocation> where = LocateState(folder, root);
    std::optional<InventoryState> old;
    std::int64_t writtenNs = 0;
    if (where && mode == InventoryMode::Trusted) old = LoadState(*where, writtenNs);
    const std::int64_t trustBeforeNs = old ? std::min(writtenNs, old->scanStartNs) : 0;

    StateMemo memo(old ? &*old : nullptr, trustBeforeNs);
    const std::size_t before = records.size();
    if (ScanLocalFiles(folder, records, root, &memo, std::move(stop)) == ScanResult::Cancelled) {
        if (report != nullptr) *report = {};
        return ScanResult::Cancelled;
    }

    InventoryReport done;
    done.stateLoaded = old.has_value();
    done.filesTrusted = memo.Trusted();
    done.filesRead = records.size() - before - memo.Trusted();
    // Nothing read and nothing gone: the stored state says exactly this already.
    const bool unchanged = old && done.filesRead == 0 && memo.Next().entries.size() == old->entries.size();
    // No folder and no earlier state: nothing to remember, and no file is left
    // in a folder that holds no game.
    const bool nothing = !old && records.size() == before;
    if (where && !unchanged && !nothing) {
        memo.Next().scanStartNs = scanStartNs - kClockMarginNs;
        done.stateWritten = StoreState(*where, memo.Next());
    }
    if (report != nullptr) *report = done;
    return ScanResult::Complete;
}

void NoteInstalledFiles(std::u16string_view folder, const std::vector<FileRecord>& installed, const std::string& root) {
    const std::optional<StateLocation> where = LocateState(folder, root);
    if (!where || installed.empty()) return;
    const std::int64_t nowNs = NowNs();
    std::int64_t writtenNs = 0;
    const std::optional<InventoryState> old = LoadState(*where, writtenNs);
    const std::int64_t oldTrustBeforeNs = old ? std::min(writtenNs, old->scanStartNs) : 0;

    std::unordered_set<std::u16string> installedPaths;
    for (const FileRecord& record : installed) installedPaths.emplace(PathView(record.path));
    InventoryState next;
    next.scanStartNs = nowNs - kClockMarginNs;
    if (old) {
        for (const InventoryEntry& entry : old->entries) {
            if (installedPaths.count(entry.path) == 0 && Vouches(entry.stamp, oldTrustBeforeNs))
                next.entries.push_back(entry);
        }
    }
    // A path the list named twice was installed twice, and the last install
    // is the one on disk: only its record is noted.
    std::unordered_set<std::u16string_view> noted;
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
        const FileRecord& record = *it;
        if (!noted.insert(PathView(record.path)).second) continue;
        const std::optional<std::string> diskPath = DiskPathOf(record.path);
        if (!diskPath) continue;
        const std::optional<platform::FileStamp> stamp = platform::StampOf(root + '/' + *diskPath);
        if (!stamp || static_cast<std::uint32_t>(stamp->size) != record.size) continue;
        next.entries.push_back({std::u16string(PathView(record.path)), record.byteSum, *stamp});
    }
    StoreState(*where, next);
}

}  // namespace zarn
