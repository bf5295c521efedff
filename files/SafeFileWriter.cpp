#include "files/SafeFileWriter.h"

#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/Directory.h"
#include "platform/FolderHandle.h"
#include "platform/OutputFile.h"

namespace zarn {
namespace {


bool IsClaimedTemporary(const std::string& path);

bool IsOurTemporary(std::string_view name) {
    const std::string_view suffix = SafeFileWriter::kTemporarySuffix;
    return name.size() > suffix.size() + 1 && name.front() == '.' && name.substr(name.size() - suffix.size()) == suffix;
}

// `folder` is open at `path`; the listing goes by path, every removal through
// the handle, and each subfolder is opened without following a link.
void RemoveLeftoversIn(const platform::FolderHandle& folder, const std::string& path) {
    platform::DirectoryReader reader;
    if (!reader.Open(path)) return;
    platform::DirectoryEntry entry;
    std::vector<std::string> subfolders;
    while (reader.Next(entry)) {
        if (entry.kind == platform::EntryKind::File && IsOurTemporary(entry.name) &&
            !IsClaimedTemporary(path + "/" + entry.name)) {
            folder.RemoveEntry(entry.name);
        } else if (entry.kind == platform::EntryKind::Directory) {
            subfolders.push_back(entry.name);
        }
    }
    reader.Close();
    for (const std::string& name : subfolders) {
        platform::FolderHandle child;
        if (child.OpenExistingChild(folder, name)) RemoveLeftoversIn(child, path + "/" + name);
    }
}

// The temporary files of the writers under way in this process, by full path.
// Two writers for one target at once (a list that names a file twice, whose
// second copy is written while the first waits for its rename) each take a
// name of their own, so that neither removes or renames the other's file.
class TemporaryNames {
public:
    // The first free name: ".NAME.zarn-part", then ".NAME.1.zarn-part" and so
    // on; `claimed` is what Release takes back.
    std::string Claim(const std::string& folderPath, const std::string& targetName, std::string& claimed) {
        const std::lock_guard lock(m_mutex);
        for (unsigned n = 0;; ++n) {
            std::string name =
                "." + targetName + (n == 0 ? "" : "." + std::to_string(n)) + SafeFileWriter::kTemporarySuffix;
            if (m_inUse.insert(folderPath + "/" + name).second) {
                claimed = folderPath + "/" + name;
                return name;
            }
        }
    }

    bool IsClaimed(const std::string& path) {
        const std::lock_guard lock(m_mutex);
        return m_inUse.contains(path);
    }

    void Release(std::string& claimed) {
        if (claimed.empty()) return;
        const std::lock_guard lock(m_mutex);
        m_inUse.erase(claimed);
        claimed.clear();
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_inUse;
};

TemporaryNames& Temporaries() {
    static TemporaryNames names;
    return names;
}

bool IsClaimedTemporary(const std::string& path) { return Temporaries().IsClaimed(path); }

std::string Joined(const std::vector<std::string>& folders, const std::string& name) {
    std::string path;
    for (const std::string& folder : folders) path += folder + "/";
    return path + name;
}

}  // namespace

struct SafeFileWriter::State {
    enum class Phase { Idle, Writing, Flushed };
    Phase phase = Phase::Idle;
    // Folders this writer created on the way to the target, outermost first:
    // each with its parent, so that a file that is not committed takes them
    // away again and a failed download leaves no empty folders behind.
    struct CreatedFolder {
        platform::FolderHandle parent;
        std::string name;
    };
    std::vector<CreatedFolder> created;  // while writing
    std::size_t createdCount = 0;        // once flushed: the innermost folders made, by name
    std::string root;
    std::vector<std::string> folders;  // from the root to the target's folder
    platform::FolderHandle folder;     // the folder that holds the target, while writing
    platform::OutputFile file;         // the temporary file, while writing
    std::string targetName;
    std::string temporaryName;
    std::string claimedName;  // its entry in Temporaries()

    // Walks from the root to the folder at `depth` (0: the root), never
    // through a link.
    bool OpenFolder(std::size_t depth, platform::FolderHandle& opened) const {
        if (!opened.OpenRoot(root)) return false;
        for (std::size_t i = 0; i < depth; ++i) {
            platform::FolderHandle child;
            if (!child.OpenExistingChild(opened, folders[i])) return false;
            opened = std::move(child);
        }
        return true;
    }
};

SafeFileWriter::SafeFileWriter() : m_state(std::make_unique<State>()) {}

SafeFileWriter::~SafeFileWriter() { Abandon(); }

bool SafeFileWriter::Begin(const std::string& root, const std::string& diskPath) {
    Abandon();
    // DiskPathOf has checked the path already; the walk still refuses anything
    // that could climb out, since it is the last line before the disk.
    auto components = DiskPathComponents(diskPath);
    if (!components) return false;
    State& state = *m_state;
    platform::FolderHandle folder;
    if (!folder.OpenRoot(root)) return false;
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        platform::FolderHandle child;
        bool created = false;
        if (!child.OpenChild(folder, (*components)[i], created)) {
            folder.Close();
            RemoveCreatedFolders();
            return false;
        }
        if (created) state.created.push_back({std::move(folder), (*components)[i]});
        folder = std::move(child);
    }
    // A folder where the file must go fails now, before anything is written,
    // rather than at a rename that a whole update waits for.
    platform::FolderHandle existing;
    if (existing.OpenExistingChild(folder, components->back())) {
        folder.Close();
        RemoveCreatedFolders();
        return false;
    }
    state.targetName = components->back();
    state.root = root;
    state.folders.assign(components->begin(), components->end() - 1);
    // Beside the target, so that the rename stays within one folder and one
    // file system; the leading dot keeps it out of casual listings.
    std::string folderPath = root;
    for (std::size_t i = 0; i + 1 < components->size(); ++i) folderPath += "/" + (*components)[i];
    state.temporaryName = Temporaries().Claim(folderPath, state.targetName, state.claimedName);
    if (!state.file.Create(folder, state.temporaryName)) {
        Temporaries().Release(state.claimedName);
        folder.Close();
        RemoveCreatedFolders();
        return false;
    }
    state.folder = std::move(folder);
    state.phase = State::Phase::Writing;
    return true;
}

bool SafeFileWriter::Write(const std::uint8_t* bytes, std::size_t count) {
    return m_state->phase == State::Phase::Writing && m_state->file.Write(bytes, count);
}

bool SafeFileWriter::Commit(bool executable) { return Flush(executable) && PutInPlace(); }

bool SafeFileWriter::Flush(bool executable) { return Close(executable, true); }

bool SafeFileWriter::FlushLater(bool executable) { return Close(executable, false); }

bool SafeFileWriter::Close(bool executable, bool waitForDisk) {
    State& state = *m_state;
    if (state.phase != State::Phase::Writing) return false;
    // The data and the mode reach the disk before the name does, so the
    // target never names a file with missing content.
    const bool flushed = state.file.SetExecutable(executable) &&
                         (waitForDisk ? state.file.SyncToDisk() : state.file.BeginSyncToDisk()) && state.file.Close();
    if (!flushed) {
        Abandon();
        return false;
    }
    // Only names are kept from here: a file waiting for its rename holds no handle.
    state.createdCount = state.created.size();
    state.created.clear();
    state.folder.Close();
    state.phase = State::Phase::Flushed;
    return true;
}

bool SafeFileWriter::PutInPlace() {
    State& state = *m_state;
    platform::FolderHandle folder;
    if (state.phase != State::Phase::Flushed || !state.OpenFolder(state.folders.size(), folder) ||
        !folder.Rename(state.temporaryName, state.targetName)) {
        Abandon();
        return false;
    }
    // The folder itself is not flushed here: the caller flushes once after
    // many files, where a flush per folder would double the cost of every
    // small file.
    state.phase = State::Phase::Idle;
    state.createdCount = 0;
    Temporaries().Release(state.claimedName);
    return true;
}

void SafeFileWriter::Abandon() {
    State& state = *m_state;
    switch (state.phase) {
        case State::Phase::Idle: return;
        case State::Phase::Writing:
            state.file.Close();
            state.folder.RemoveEntry(state.temporaryName);
            state.folder.Close();
            RemoveCreatedFolders();
            break;
        case State::Phase::Flushed: RemoveFlushed(); break;
    }
    state.phase = State::Phase::Idle;
    Temporaries().Release(state.claimedName);
}

void SafeFileWriter::RemoveFlushed() {
    // By name again, never through a link: what cannot be reached is left to
    // the next run's sweep of leftovers.
    State& state = *m_state;
    platform::FolderHandle folder;
    if (state.OpenFolder(state.folders.size(), folder)) folder.RemoveEntry(state.temporaryName);
    folder.Close();
    for (std::size_t depth = state.folders.size(); state.createdCount > 0; --state.createdCount, --depth) {
        platform::FolderHandle parent;
        if (state.OpenFolder(depth - 1, parent)) parent.RemoveEmptyFolder(state.folders[depth - 1]);
    }
}

std::string SafeFileWriter::TemporaryPath() const { return Joined(m_state->folders, m_state->temporaryName); }

std::string SafeFileWriter::TargetPath() const { return Joined(m_state->folders, m_state->targetName); }

void SafeFileWriter::RemoveCreatedFolders() {
    // Innermost first, each folder's own handle (the next one's parent) let go
    // before it is removed; a folder that someone else has filled meanwhile stays.
    std::vector<State::CreatedFolder>& created = m_state->created;
    while (!created.empty()) {
        created.back().parent.RemoveEmptyFolder(created.back().name);
        created.pop_back();
    }
}

void RemoveLeftoverTemporaries(const std::string& root, const std::string& folder) {
    platform::FolderHandle top;
    if (!top.OpenRoot(root)) return;
    platform::FolderHandle start;
    if (!start.OpenExistingChild(top, folder)) return;
    RemoveLeftoversIn(start, root + "/" + folder);
}

std::optional<std::vector<std::string>> DiskPathComponents(std::string_view diskPath) {
    std::vector<std::string> components;
    for (;;) {
        const std::size_t slash = diskPath.find('/');
        const std::string_view component = diskPath.substr(0, slash);
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        components.emplace_back(component);
        if (slash == std::string_view::npos) return components;
        diskPath.remove_prefix(slash + 1);
    }
}

bool IsTemporaryNameOf(std::string_view temporary, std::string_view target) {
    const std::string_view suffix = SafeFileWriter::kTemporarySuffix;
    if (target.empty() || temporary.size() < target.size() + suffix.size() + 1 || temporary.front() != '.' ||
        temporary.substr(1, target.size()) != target || !temporary.ends_with(suffix))
        return false;
    // Between the name and the suffix: nothing, or "." and a number.
    const std::string_view number =
        temporary.substr(1 + target.size(), temporary.size() - 1 - target.size() - suffix.size());
    if (number.empty()) return true;
    if (number.size() < 2 || number.front() != '.') return false;
    for (const char c : number.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace zarn
