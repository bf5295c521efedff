#include "update/CommitJournal.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "files/InstalledFiles.h"
#include "files/Manifest.h"
#include "files/SafeFileWriter.h"
#include "files/ServerPath.h"
#include "files/WirePath.h"
#include "platform/FileSync.h"
#include "platform/FolderHandle.h"
#include "platform/InputFile.h"
#include "update/DigestCache.h"
#include "update/ManifestCheck.h"

namespace zarn {
namespace {

constexpr std::string_view kHeader = "zarn-commit 2";
constexpr std::string_view kReleaseKey = "release ";
constexpr std::string_view kDropKey = "drop\t";
constexpr std::string_view kGameFolder = "Game";
// A release of many thousand files fits several times over; a larger file is not read.
constexpr std::size_t kMaxJournalSize = 64 * 1024 * 1024;

// The components of a plain relative path (no control characters, no
// backslash, the writer's rules for the rest); nothing for anything else.
std::optional<std::vector<std::string>> SafeComponents(std::string_view path) {
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    return DiskPathComponents(path);
}

// Both paths safe, in one folder, and the temporary file named after its target.
bool IsSafeMove(std::string_view temporary, std::string_view target) {
    const auto from = SafeComponents(temporary);
    const auto to = SafeComponents(target);
    if (!from || !to || from->size() != to->size()) return false;
    for (std::size_t i = 0; i + 1 < from->size(); ++i)
        if ((*from)[i] != (*to)[i]) return false;
    return IsTemporaryNameOf(from->back(), to->back());
}

// The server's spelling of a disk path ("Game\a\b"), when it is a safe server path.
std::optional<PathField> ServerPathOf(std::string_view diskPath) {
    std::string wire(diskPath);
    std::replace(wire.begin(), wire.end(), '/', '\\');
    const auto units = Utf8ToUtf16(wire);
    PathField path{};
    if (!units || !SetPath(path, *units) || !IsSafeServerPath(path)) return std::nullopt;
    return path;
}

std::u16string Folded(std::u16string_view path) {
    PathField field{};
    SetPath(field, path);
    return FoldedPath(field);
}

// What a journal may drop: a file below Game that a release could have named,
// but never the signed pair that the TCP protocol keeps there.
std::optional<std::u16string> DroppableFolded(std::string_view diskPath) {
    const auto components = SafeComponents(diskPath);
    if (!components || components->size() < 2 || components->front() != kGameFolder) return std::nullopt;
    const auto path = ServerPathOf(diskPath);
    if (!path) return std::nullopt;
    std::u16string folded = FoldedPath(*path);
    if (folded == Folded(kManifestPath) || folded == Folded(kManifestSignaturePath)) return std::nullopt;
    return folded;
}

std::optional<std::uint64_t> ParseRelease(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    std::uint64_t release = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), release);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return release;
}

std::optional<CommitDrop> ParseDrop(std::string_view fields) {
    const std::size_t tab = fields.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const auto digest = ParseSha256Hex(fields.substr(0, tab));
    if (!digest) return std::nullopt;
    return CommitDrop{std::string(fields.substr(tab + 1)), *digest};
}

// Each dropped file once, and none that the journal also puts in place.
bool DropsAreSafe(const CommitPlan& plan) {
    std::unordered_set<std::u16string> named;
    for (const CommitMove& move : plan.moves)
        if (const auto path = ServerPathOf(move.target)) named.insert(FoldedPath(*path));
    for (const CommitDrop& drop : plan.drops) {
        const auto folded = DroppableFolded(drop.path);
        if (!folded || !named.insert(*folded).second) return false;
    }
    return true;
}

// Walks from `root` down to the folder holding `components.back()`, never
// through a link: `folders` holds the root, then each folder on the way.
bool OpenFolders(const std::string& root, const std::vector<std::string>& components,
                 std::vector<platform::FolderHandle>& folders) {
    folders.clear();
    folders.emplace_back();
    if (!folders.back().OpenRoot(root)) return false;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        platform::FolderHandle child;
        if (!child.OpenExistingChild(folders.back(), components[i])) return false;
        folders.push_back(std::move(child));
    }
    return true;
}

std::string NameOf(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

// Whether `name` in `folder` is a regular file holding `sha256`: the digest
// cache vouches for a file whose stamp it has, else the file is read.
bool HoldsDigest(const platform::FolderHandle& folder, const std::string& name, const std::string& cacheName,
                 const Sha256Digest& sha256, const DigestCache& cache) {
    platform::InputFile file;
    platform::FileStamp stamp;
    if (!file.OpenIn(folder, name) || !file.Stamp(stamp)) return false;
    if (cache.Find(cacheName, stamp) == sha256) return true;
    return Sha256OfRest(file) == sha256;
}

// After the renames, journal on disk: the drops, the flush, the release (when
// everything so far `landed`), and the journal goes.
bool FinishJournaled(const std::string& root, const CommitPlan& plan, bool landed) {
    if (!plan.drops.empty()) {
        DigestCache cache;
        cache.Load(root);
        for (const CommitDrop& drop : plan.drops) RemoveDroppedFile(root, drop, cache);
    }
    // The names reach the disk before the journal goes; then the release.
    landed = platform::SyncFileSystemOf(root.c_str()) && landed;
    if (landed && plan.release) landed = ManifestCheck::RecordAcceptedRelease(root, *plan.release);
    RemoveCommitJournal(root);
    return landed;
}

// The journal left by a killed run, if any, carried out and removed.
RollForward CarryOutJournal(const std::string& root) {
    std::string text;
    if (!platform::ReadFileUpTo(root + "/" + kCommitJournalPath, kMaxJournalSize, text)) return RollForward::NoJournal;
    const std::optional<CommitPlan> plan = ParseCommitJournal(text);
    if (!plan) {
        // Nothing it names is touched; the temporary files it may have meant
        // are swept as leftovers, and the plan fetches what is not current.
        RemoveCommitJournal(root);
        return RollForward::Refused;
    }
    for (const CommitMove& move : plan->moves) {
        // A temporary file that is gone was renamed before the run ended.
        std::vector<platform::FolderHandle> folders;
        if (OpenFolders(root, *SafeComponents(move.target), folders))
            folders.back().Rename(NameOf(move.temporary), NameOf(move.target));
    }
    FinishJournaled(root, *plan, true);
    return RollForward::Finished;
}

std::string StagedRecordName() { return "." + std::string(kInstalledFilesPath) + SafeFileWriter::kTemporarySuffix; }

}  // namespace

bool IsDroppablePath(std::string_view diskPath) { return DroppableFolded(diskPath).has_value(); }

std::string CommitJournalText(const CommitPlan& plan) {
    std::string text = std::string(kHeader) + "\n";
    if (plan.release) text += std::string(kReleaseKey) + std::to_string(*plan.release) + "\n";
    for (const CommitMove& move : plan.moves) text += move.temporary + "\t" + move.target + "\n";
    for (const CommitDrop& drop : plan.drops)
        text += std::string(kDropKey) + Sha256Hex(drop.sha256) + "\t" + drop.path + "\n";
    return text;
}

std::optional<CommitPlan> ParseCommitJournal(std::string_view text) {
    CommitPlan plan;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(0, end);
        const bool second = !first && plan.moves.empty() && plan.drops.empty() && !plan.release;
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kHeader) return std::nullopt;
            first = false;
        } else if (second && line.starts_with(kReleaseKey)) {
            plan.release = ParseRelease(line.substr(kReleaseKey.size()));
            if (!plan.release) return std::nullopt;
        } else if (line.starts_with(kDropKey)) {
            auto drop = ParseDrop(line.substr(kDropKey.size()));
            if (!drop) return std::nullopt;
            plan.drops.push_back(std::move(*drop));
        } else {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos || !plan.drops.empty()) return std::nullopt;
            const std::string_view temporary = line.substr(0, tab);
            const std::string_view target = line.substr(tab + 1);
            if (!IsSafeMove(temporary, target)) return std::nullopt;
            plan.moves.push_back({std::string(temporary), std::string(target)});
        }
    }
    if (first || !DropsAreSafe(plan)) return std::nullopt;
    return plan;
}

bool WriteCommitJournal(const std::string& root, const CommitPlan& plan) {
    const std::string text = CommitJournalText(plan);
    SafeFileWriter writer;
    return writer.Begin(root, kCommitJournalPath) &&
           writer.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) && writer.Commit(false) &&
           platform::SyncFileSystemOf(root.c_str());
}

void RemoveCommitJournal(const std::string& root) {
    platform::FolderHandle folder;
    if (folder.OpenRoot(root)) folder.RemoveEntry(kCommitJournalPath);
}

CommitOutcome CommitStaged(const std::string& root, std::span<SafeFileWriter* const> staged,
                           const std::optional<ReleaseLanding>& landing) {
    std::vector<SafeFileWriter*> writers(staged.begin(), staged.end());
    CommitPlan plan;
    // The record of the release's files is one more staged file: it lands
    // with them, or is rolled forward with them.
    SafeFileWriter record;
    if (landing) {
        plan.release = landing->release;
        plan.drops = landing->drops;
        if (landing->record) {
            const std::string& text = *landing->record;
            if (!record.Begin(root, kInstalledFilesPath) ||
                !record.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) || !record.Flush(false))
                return CommitOutcome::NotBegun;
            writers.push_back(&record);
        }
    }
    plan.moves.reserve(writers.size());
    for (const SafeFileWriter* writer : writers) plan.moves.push_back({writer->TemporaryPath(), writer->TargetPath()});
    // The staged files' data are on disk before the journal names them (their
    // flush was only begun: one flush of the file system waits for them all),
    // and without the journal on disk no file may move.
    if (!platform::SyncFileSystemOf(root.c_str()) || !WriteCommitJournal(root, plan)) return CommitOutcome::NotBegun;
    bool landed = true;
    for (SafeFileWriter* writer : writers) landed = writer->PutInPlace() && landed;
    return FinishJournaled(root, plan, landed) ? CommitOutcome::Landed : CommitOutcome::Incomplete;
}

bool RemoveDroppedFile(const std::string& root, const CommitDrop& drop, const DigestCache& cache) {
    // Checked as the journal's parser checks it: this is the last line before the disk.
    const auto components = SafeComponents(drop.path);
    if (!components || !IsDroppablePath(drop.path)) return false;
    std::vector<platform::FolderHandle> folders;
    if (!OpenFolders(root, *components, folders)) return false;
    const std::string& name = components->back();
    std::string cacheName = drop.path;
    std::replace(cacheName.begin(), cacheName.end(), '/', '\\');
    // A file the player changed since is the player's now.
    if (!HoldsDigest(folders.back(), name, cacheName, drop.sha256, cache) || !folders.back().RemoveEntry(name))
        return false;
    // folders[1] is Game itself, which stays. Each folder's own handle goes
    // before it is removed; one that still holds anything stays, and so do its parents.
    while (folders.size() > 2) {
        folders.pop_back();
        if (!folders.back().RemoveEmptyFolder((*components)[folders.size() - 1])) break;
    }
    return true;
}

RollForward FinishInterruptedCommit(const std::string& root) {
    // A run killed while it wrote the journal had renamed nothing yet.
    platform::FolderHandle folder;
    if (folder.OpenRoot(root))
        folder.RemoveEntry("." + std::string(kCommitJournalPath) + SafeFileWriter::kTemporarySuffix);
    const RollForward result = CarryOutJournal(root);
    // A record staged for a commit whose journal never reached the disk (or
    // was refused) is no record: the one in place still names what is there.
    if (folder.IsOpen()) folder.RemoveEntry(StagedRecordName());
    return result;
}

}  // namespace zarn
