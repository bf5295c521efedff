#include "update/PlanUpdate.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "files/SafeFileWriter.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"

namespace zarn {
namespace {

std::optional<std::vector<FileRecord>> ScanGameFolder(const std::string& root, InventoryMode mode,
                                                      std::stop_token stop) {
    // A run killed while writing leaves its temporary file; it is no game file,
    // and it goes before the inventory looks.
    RemoveLeftoverTemporaries(root, "Game");
    std::vector<FileRecord> local;
    const std::int64_t start = platform::MonotonicNs();
    const ScanResult result = TakeInventory(u"Game", local, mode, root, nullptr, std::move(stop));
    const std::int64_t end = platform::MonotonicNs();

    // The scan's cost (a full read with --verify or without a state) is watched by this line.
    char line[64];
    std::snprintf(line, sizeof line, "Time = %.3f ms\n", static_cast<double>(end - start) / 1000000.0);
    platform::DebugOutput(line);
    if (result == ScanResult::Cancelled) return std::nullopt;
    return local;
}

}  // namespace

bool PlanUpdate(const std::vector<FileRecord>& serverFiles, std::vector<FileRecord>& updateFiles,
                const std::string& root, InventoryMode mode, std::stop_token stop) {
    const std::optional<std::vector<FileRecord>> scanned = ScanGameFolder(root, mode, std::move(stop));
    if (!scanned) return false;
    const std::vector<FileRecord>& local = *scanned;

    // Path to the first local record with that path: only the first one decides,
    // as a walk of the local list from its start would find it.
    std::unordered_map<std::u16string_view, const FileRecord*> firstByPath;
    firstByPath.reserve(local.size());
    for (const FileRecord& record : local) firstByPath.emplace(PathView(record.path), &record);

    for (const FileRecord& wanted : serverFiles) {
        const auto found = firstByPath.find(PathView(wanted.path));
        const bool current = found != firstByPath.end() && found->second->byteSum == wanted.byteSum &&
                             found->second->size == wanted.size;
        if (!current) updateFiles.push_back(wanted);
    }
    return true;
}

}  // namespace zarn
