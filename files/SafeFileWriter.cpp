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

// The components of a relative disk path; nothing when one of them could
// leave the root or name no entry ("", ".", ".."), or the path is rooted.
std::optional<std::vector<std::string>> ComponentsOf(std::string_view diskPath) {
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
        if (entry.kind == platform::EntryKind::File && IsOurTemporary(entry.name)) {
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

}  // namespace

struct SafeFileWriter::State {
    // Folders this writer created on the way to the target, outermost first:
    // each with its parent, so that a file that is not committed takes them
    // away again and a failed download leaves no empty folders behind.
    struct CreatedFolder {
        platform::FolderHandle parent;
        std::string name;
    };
    std::vector<CreatedFolder> created;
    platform::FolderHandle folder;  // the folder that holds the target
    platform::OutputFile file;      // the temporary file, while writing
    std::string targetName;
    std::string temporaryName;
    std::string claimedName;  // its entry in Temporaries()
};

SafeFileWriter::SafeFileWriter() : m_state(std::make_unique<State>()) {}

SafeFileWriter::~SafeFileWriter() { Abandon(); }

bool SafeFileWriter::Begin(const std::string& root, const std::string& diskPath) {
    Abandon();
    // DiskPathOf has checked the path already; the walk still refuses anything
    // that could climb out, since it is the last line before the disk.
    auto components = ComponentsOf(diskPath);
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
    state.targetName = components->back();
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
    return true;
}

bool SafeFileWriter::Write(const std::uint8_t* bytes, std::size_t count) { return m_state->file.Write(bytes, count); }

bool SafeFileWriter::Commit(bool executable) { return Flush(executable) && PutInPlace(); }

bool SafeFileWriter::Flush(bool executable) {
    State& state = *m_state;
    // The data and the mode reach the disk before the name does, so the
    // target never names a file with missing content.
    const bool flushed = state.file.SetExecutable(executable) && state.file.SyncToDisk() && state.file.Close();
    if (!flushed) Abandon();
    return flushed;
}

bool SafeFileWriter::PutInPlace() {
    State& state = *m_state;
    if (state.file.IsOpen() || !state.folder.Rename(state.temporaryName, state.targetName)) {
        Abandon();
        return false;
    }
    // The folder itself is not flushed: that would double the cost of every
    // small file, and a crash before the folder reaches the disk at worst
    // brings back the old file, which the next run updates again.
    state.folder.Close();
    state.created.clear();
    Temporaries().Release(state.claimedName);
    return true;
}

void SafeFileWriter::Abandon() {
    State& state = *m_state;
    if (!state.folder.IsOpen()) return;
    state.file.Close();
    state.folder.RemoveEntry(state.temporaryName);
    Temporaries().Release(state.claimedName);
    state.folder.Close();
    RemoveCreatedFolders();
}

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

}  // namespace zarn
