// The record of an update's commit phase, beside Game in the install folder,
// so that a run killed while it renames the staged files into place is
// finished by the next start instead of leaving the game half old, half new:
//
//   zarn-commit 1
//   release 6                                   (only for a signed release)
//   Game/Data/.a.pak.zarn-part<TAB>Game/Data/a.pak
//   ...
//
// Exactly this spelling: "\n" line ends, one tab between the temporary file
// and its target, both relative to the install folder. The file is outside
// input on the next start, so every path must be a plain relative one (no
// leading "/", no "", "." or ".." component, no control character, no
// backslash), the
// temporary file must sit beside its target and bear its name; anything else
// refuses the whole journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

inline constexpr const char* kCommitJournalPath = "zarn-commit.journal";

struct CommitMove {
    std::string temporary;  // relative to the install folder
    std::string target;
    bool operator==(const CommitMove&) const = default;
};

struct CommitPlan {
    std::optional<std::uint64_t> release;  // recorded as accepted once the files are in place
    std::vector<CommitMove> moves;
    bool operator==(const CommitPlan&) const = default;
};

std::string CommitJournalText(const CommitPlan& plan);
// Nothing when `text` is not exactly a journal with safe paths.
std::optional<CommitPlan> ParseCommitJournal(std::string_view text);

// The journal written safely (temporary file, flush, rename) and the install
// folder flushed, so that it is on disk before the first rename. False on any failure.
bool WriteCommitJournal(const std::string& root, const CommitPlan& plan);
// The last step of a commit: the journal goes.
void RemoveCommitJournal(const std::string& root);

enum class RollForward {
    NoJournal,     // the last run ended its commit, or never began one
    Finished,      // the journal was carried out and removed
    Refused,       // the journal was not well formed or named an unsafe path: removed, nothing touched
};

// At the start of a run, before anything looks at the game folder: when the
// journal exists, every listed temporary file that still exists is renamed
// over its target (never through a link), the folder is flushed, the release
// it names recorded, and the journal removed.
RollForward FinishInterruptedCommit(const std::string& root);

}  // namespace zarn
