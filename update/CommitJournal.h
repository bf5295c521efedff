// The record of an update's commit phase, beside Game in the install folder,
// so that a run killed while it renames the staged files into place (or
// removes the files the release dropped) is finished by the next start
// instead of leaving the game half old, half new:
//
//   zarn-commit 2
//   release 6                                   (only for a signed release)
//   Game/Data/.a.pak.zarn-part<TAB>Game/Data/a.pak
//   ...
//   .zarn-installed.zarn-part<TAB>zarn-installed (a signed release: its files)
//   drop<TAB><sha256 hex><TAB>Game/Data/old.pak  (a file it no longer names)
//   ...
//
// Exactly this spelling: "\n" line ends, one tab between fields, paths
// relative to the install folder, the drops after the moves. The file is
// outside input on the next start, so every path must be a plain relative one
// (no leading "/", no "", "." or ".." component, no control character, no
// backslash), a temporary file must sit beside its target and bear its name,
// and a dropped file must be a safe server path below Game, neither the
// signed manifest nor its signature, nor a file the journal puts in place or
// drops already (letter case aside); anything else refuses the whole journal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/Sha256.h"

namespace zarn {

class DigestCache;
class SafeFileWriter;

inline constexpr const char* kCommitJournalPath = "zarn-commit.journal";

struct CommitMove {
    std::string temporary;  // relative to the install folder
    std::string target;
    bool operator==(const CommitMove&) const = default;
};

// A file of the release installed before that the new one no longer names.
struct CommitDrop {
    std::string path;       // below Game, relative to the install folder
    Sha256Digest sha256{};  // what the launcher installed there: removed only while it still holds that
    bool operator==(const CommitDrop&) const = default;
};

struct CommitPlan {
    std::optional<std::uint64_t> release;  // recorded as accepted once the files are in place
    std::vector<CommitMove> moves;
    std::vector<CommitDrop> drops;  // removed after the moves
    bool operator==(const CommitPlan&) const = default;
};

// Whether a journal may drop `diskPath`: a safe server path below Game, and
// neither the signed manifest nor its signature.
bool IsDroppablePath(std::string_view diskPath);

std::string CommitJournalText(const CommitPlan& plan);
// Nothing when `text` is not exactly a journal with safe paths.
std::optional<CommitPlan> ParseCommitJournal(std::string_view text);

// The journal written safely (temporary file, flush, rename) and the install
// folder flushed, so that it is on disk before the first rename. False on any failure.
bool WriteCommitJournal(const std::string& root, const CommitPlan& plan);
// The last step of a commit: the journal goes.
void RemoveCommitJournal(const std::string& root);

// What the commit of a signed release does beyond its staged files.
struct ReleaseLanding {
    std::uint64_t release = 0;          // recorded as accepted
    std::optional<std::string> record;  // the text of its files (files/InstalledFiles.h), put in place with them
    std::vector<CommitDrop> drops;      // the files of the record before it that it no longer names
    bool current = false;               // the record on disk says all this already: no commit needed for it
};

enum class CommitOutcome {
    NotBegun,    // the record or the journal could not be written: nothing renamed, the staged files untouched
    Landed,      // everything in place, the dropped files removed, the release recorded, the journal gone
    Incomplete,  // a rename or the release failed (the others went on); the journal is gone
};

// The commit itself: the landing's record staged (temporary file, flushed),
// the file system flushed (so that writers whose flush was only begun,
// SafeFileWriter::FlushLater, are on disk too), the journal written, every
// `staged` writer and the record renamed into place in order, the dropped files removed
// (RemoveDroppedFile), the file system flushed, the release recorded and the
// journal removed.
CommitOutcome CommitStaged(const std::string& root, std::span<SafeFileWriter* const> staged,
                           const std::optional<ReleaseLanding>& landing);

// Removes the dropped file when it is still a regular file holding
// `drop.sha256` (taken from `cache` while its stamp is the one cached, else
// read), never through a link, and then each folder the removal left empty,
// up to but not including Game. False when the file stays.
bool RemoveDroppedFile(const std::string& root, const CommitDrop& drop, const DigestCache& cache);

enum class RollForward {
    NoJournal,     // the last run ended its commit, or never began one
    Finished,      // the journal was carried out and removed
    Refused,       // the journal was not well formed or named an unsafe path: removed, nothing touched
};

// At the start of a run, before anything looks at the game folder: when the
// journal exists, every listed temporary file that still exists is renamed
// over its target (never through a link), the dropped files still as they
// were installed are removed, the folder is flushed, the release it names
// recorded, and the journal removed. A record of installed files staged by
// a run killed before its journal was written goes.
RollForward FinishInterruptedCommit(const std::string& root);

}  // namespace zarn
