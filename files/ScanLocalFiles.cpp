#include "files/ScanLocalFiles.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "files/ByteSum.h"
#include "files/WirePath.h"
#include "platform/Directory.h"
#include "platform/InputFile.h"

namespace zarn {
namespace {

// Large reads keep the system-call count low; the content goes through the
// cache once, straight into the sum.
constexpr std::size_t kReadSize = 256 * 1024;

struct ScanContext {
    std::vector<FileRecord>& records;
    std::uint8_t* buffer;
    ScanMemo* memo;
    std::stop_token stop;
};

// What became of one file.
enum class FileOutcome { Recorded, Unreadable, Stopped };

// The byte sum of the first `size` bytes of `file`, read a block at a time;
// nothing when it comes up short or a stop is requested between two blocks.
std::optional<std::uint32_t> SumContent(platform::InputFile& file, std::size_t size, ScanContext& context) {
    std::uint32_t sum = 0;
    while (size != 0) {
        if (context.stop.stop_requested()) return std::nullopt;
        const std::size_t n = std::min(size, kReadSize);
        if (file.Read(context.buffer, n) != n) return std::nullopt;
        sum = AddBytes(sum, context.buffer, n);
        size -= n;
    }
    return sum;
}

// Appends the record of one file. Unreadable when it cannot be opened or comes
// up short of the size the folder listing gave. Anything that is not a regular
// file (FIFO, socket, device) fails to open without blocking.
FileOutcome RecordFile(const std::string& diskPath, std::u16string_view wirePath, const platform::DirectoryEntry& entry,
                       ScanContext& context) {
    FileRecord record;
    record.size = static_cast<std::uint32_t>(entry.size);  // the low 32 bits
    SetPath(record.path, wirePath);
    if (context.memo != nullptr) {
        if (const std::optional<std::uint32_t> known = context.memo->Known(wirePath, entry.stamp)) {
            record.byteSum = *known;
            context.records.push_back(record);
            return FileOutcome::Recorded;
        }
    }
    platform::InputFile file;
    if (!file.Open(diskPath)) return FileOutcome::Unreadable;
    const std::optional<std::uint32_t> sum = SumContent(file, record.size, context);
    if (!sum) return context.stop.stop_requested() ? FileOutcome::Stopped : FileOutcome::Unreadable;
    record.byteSum = *sum;
    // Remembered only when nothing moved while it was read: the same file
    // (inode), and no change of content or size since the folder was listed.
    platform::FileStamp after;
    if (context.memo != nullptr && file.Stamp(after) && after == entry.stamp)
        context.memo->Learned(wirePath, entry.stamp, *sum);
    context.records.push_back(record);
    return FileOutcome::Recorded;
}

// False when a stop was requested; the records appended so far are then partial.
bool ScanFolder(const std::u16string& wirePath, const std::string& diskPath, ScanContext& context) {
    // Every record below this folder needs at least a separator and one unit
    // more; when that cannot fit, nothing below can be recorded.
    if (wirePath.size() + 2 > kMaxPathUnits) return true;
    platform::DirectoryReader reader;
    if (!reader.Open(diskPath)) return true;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
        if (context.stop.stop_requested()) return false;
        // A name that is not UTF-8, or that holds the record separator itself
        // (a\b would read as folder a, file b), cannot be named in a record.
        const std::optional<std::u16string> name = Utf8ToUtf16(entry.name);
        if (!name || name->find(kWireSeparator) != std::u16string::npos) continue;
        const std::u16string entryWirePath = wirePath + kWireSeparator + *name;
        const std::string entryDiskPath = diskPath + '/' + entry.name;
        switch (entry.kind) {
            case platform::EntryKind::SymbolicLink: continue;  // never followed, never recorded
            case platform::EntryKind::Directory:
                if (!ScanFolder(entryWirePath, entryDiskPath, context)) return false;
                continue;
            case platform::EntryKind::File:
            case platform::EntryKind::Other: break;
        }
        if (entryWirePath.size() > kMaxPathUnits) continue;  // does not fit a record
        switch (RecordFile(entryDiskPath, entryWirePath, entry, context)) {
            case FileOutcome::Recorded: continue;
            case FileOutcome::Unreadable: return true;  // the rest of this folder goes unrecorded
            case FileOutcome::Stopped: return false;
        }
    }
    return true;
}

}  // namespace

ScanResult ScanLocalFiles(std::u16string_view folder, std::vector<FileRecord>& records, const std::string& root,
                          ScanMemo* memo, std::stop_token stop) {
    if (stop.stop_requested()) return ScanResult::Cancelled;
    std::optional<std::string> diskPath = Utf16ToUtf8(folder);
    if (!diskPath) return ScanResult::Complete;
    std::replace(diskPath->begin(), diskPath->end(), '\\', '/');
    diskPath = root + '/' + *diskPath;
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadSize]);
    if (!buffer) return ScanResult::Complete;  // no file could be read
    const std::size_t before = records.size();
    ScanContext context{records, buffer.get(), memo, std::move(stop)};
    if (ScanFolder(std::u16string(folder), *diskPath, context)) return ScanResult::Complete;
    // A part of the folder is no inventory of it: nobody may take it for one.
    records.resize(before);
    return ScanResult::Cancelled;
}

}  // namespace zarn
