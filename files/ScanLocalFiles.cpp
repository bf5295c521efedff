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
};

// The record of one file, or nothing when it cannot be opened or comes up
// short of the size the folder listing gave. Anything that is not a regular
// file (FIFO, socket, device) fails to open without blocking.
std::optional<FileRecord> MakeRecord(const std::string& diskPath, std::u16string_view wirePath,
                                     const platform::DirectoryEntry& entry, ScanContext& context) {
    FileRecord record;
    record.size = static_cast<std::uint32_t>(entry.size);  // the low 32 bits
    SetPath(record.path, wirePath);
    if (context.memo != nullptr) {
        if (const std::optional<std::uint32_t> known = context.memo->Known(wirePath, entry.stamp)) {
            record.byteSum = *known;
            return record;
        }
    }
    std::uint8_t* const buffer = context.buffer;
    platform::InputFile file;
    if (!file.Open(diskPath)) return std::nullopt;
    std::uint32_t sum = 0;
    std::size_t remaining = record.size;
    while (remaining != 0) {
        const std::size_t n = std::min(remaining, kReadSize);
        if (file.Read(buffer, n) != n) return std::nullopt;
        sum = AddBytes(sum, buffer, n);
        remaining -= n;
    }
    record.byteSum = sum;
    // Remembered only when nothing moved while it was read: the same file
    // (inode), and no change of content or size since the folder was listed.
    platform::FileStamp after;
    if (context.memo != nullptr && file.Stamp(after) && after == entry.stamp)
        context.memo->Learned(wirePath, entry.stamp, sum);
    return record;
}

void ScanFolder(const std::u16string& wirePath, const std::string& diskPath, ScanContext& context) {
    // Every record below this folder needs at least a separator and one unit
    // more; when that cannot fit, nothing below can be recorded.
    if (wirePath.size() + 2 > kMaxPathUnits) return;
    platform::DirectoryReader reader;
    if (!reader.Open(diskPath)) return;
    platform::DirectoryEntry entry;
    while (reader.Next(entry)) {
        // A name that is not UTF-8, or that holds the record separator itself
        // (a\b would read as folder a, file b), cannot be named in a record.
        const std::optional<std::u16string> name = Utf8ToUtf16(entry.name);
        if (!name || name->find(kWireSeparator) != std::u16string::npos) continue;
        const std::u16string entryWirePath = wirePath + kWireSeparator + *name;
        const std::string entryDiskPath = diskPath + '/' + entry.name;
        switch (entry.kind) {
            case platform::EntryKind::SymbolicLink: continue;  // never followed, never recorded
            case platform::EntryKind::Directory: ScanFolder(entryWirePath, entryDiskPath, context); continue;
            case platform::EntryKind::File:
            case platform::EntryKind::Other: break;
        }
        if (entryWirePath.size() > kMaxPathUnits) continue;  // does not fit a record
        std::optional<FileRecord> record = MakeRecord(entryDiskPath, entryWirePath, entry, context);
        if (!record) return;  // the rest of this folder goes unrecorded
        context.records.push_back(*record);
    }
}

}  // namespace

void ScanLocalFiles(std::u16string_view folder, std::vector<FileRecord>& records, const std::string& root,
                    ScanMemo* memo) {
    std::optional<std::string> diskPath = Utf16ToUtf8(folder);
    if (!diskPath) return;
    std::replace(diskPath->begin(), diskPath->end(), '\\', '/');
    diskPath = root + '/' + *diskPath;
    const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadSize]);
    if (!buffer) return;  // no file could be read
    ScanContext context{records, buffer.get(), memo};
    ScanFolder(std::u16string(folder), *diskPath, context);
}

}  // namespace zarn
