#include "update/CommitJournal.h"

#include <charconv>

#include "files/SafeFileWriter.h"
#include "platform/FileSync.h"
#include "platform/FolderHandle.h"
#include "platform/InputFile.h"
#include "update/ManifestCheck.h"

namespace zarn {
namespace {

constexpr std::string_view kHeader = "zarn-commit 1";
constexpr std::string_view kReleaseKey = "release ";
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

std::optional<std::uint64_t> ParseRelease(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    std::uint64_t release = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), release);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return release;
}

// The folder holding `path` (relative to `root`), opened without following a link.
bool OpenFolderOf(const std::string& root, std::string_view path, platform::FolderHandle& folder) {
    if (!folder.OpenRoot(root)) return false;
    for (std::size_t slash; (slash = path.find('/')) != std::string_view::npos; path.remove_prefix(slash + 1)) {
        platform::FolderHandle child;
        if (!child.OpenExistingChild(folder, std::string(path.substr(0, slash)))) return false;
        folder = std::move(child);
    }
    return true;
}

std::string NameOf(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

}  // namespace

std::string CommitJournalText(const CommitPlan& plan) {
    std::string text = std::string(kHeader) + "\n";
    if (plan.release) text += std::string(kReleaseKey) + std::to_string(*plan.release) + "\n";
    for (const CommitMove& move : plan.moves) text += move.temporary + "\t" + move.target + "\n";
    return text;
}

std::optional<CommitPlan> ParseCommitJournal(std::string_view text) {
    CommitPlan plan;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(0, end);
        const bool second = !first && plan.moves.empty() && !plan.release;
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kHeader) return std::nullopt;
            first = false;
        } else if (second && line.starts_with(kReleaseKey)) {
            plan.release = ParseRelease(line.substr(kReleaseKey.size()));
            if (!plan.release) return std::nullopt;
        } else {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) return std::nullopt;
            const std::string_view temporary = line.substr(0, tab);
            const std::string_view target = line.substr(tab + 1);
            if (!IsSafeMove(temporary, target)) return std::nullopt;
            plan.moves.push_back({std::string(temporary), std::string(target)});
        }
    }
    if (first) return std::nullopt;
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

RollForward FinishInterruptedCommit(const std::string& root) {
    // A run killed while it wrote the journal had renamed nothing yet.
    platform::FolderHandle folder;
    if (folder.OpenRoot(root))
        folder.RemoveEntry("." + std::string(kCommitJournalPath) + SafeFileWriter::kTemporarySuffix);
    folder.Close();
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
        platform::FolderHandle folder;
        if (OpenFolderOf(root, move.target, folder)) folder.Rename(NameOf(move.temporary), NameOf(move.target));
    }
    platform::SyncFileSystemOf(root.c_str());
    if (plan->release) ManifestCheck::RecordAcceptedRelease(root, *plan->release);
    RemoveCommitJournal(root);
    return RollForward::Finished;
}

}  // namespace zarn
