/*
 * Turns an inventory state into one checksummed run of bytes and back. Encoding appends fields
 * through Writer and ends with a CRC-32 of what it wrote; parsing checks the magic and checksum,
 * then version and count, and only then takes entries through Reader. Nothing in the bytes names a
 * field, so both directions must keep the same order and widths.
 */
#include "files/InventoryState.h"

#include <cstring>

#include "files/Crc32.h"
#include "files/FileRecord.h"

namespace zarn {
namespace {

constexpr char kMagic[8] = {'Z', 'A', 'R', 'N', 'I', 'N', 'V', '\n'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 4 + 8 + 4;
// An entry's bytes without its path units: 46, the least an entry can take.
constexpr std::size_t kEntryFixedSize = 2 + 8 + 4 + 8 + 8 + 8 + 8;

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : m_out(out) {}
    // Appends the low `bytes` bytes, lowest first, and drops the rest: Put(0x1234, 2) adds 34 12.
    void Put(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) m_out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

private:
    std::vector<std::uint8_t>& m_out;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool Get(std::uint64_t& value, int bytes) {
        // m_at never passes the end, so the subtraction cannot wrap. A failed read leaves both
        // `value` and the position as they were.
        if (m_bytes.size() - m_at < static_cast<std::size_t>(bytes)) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(m_bytes[m_at + i]) << (8 * i);
        m_at += static_cast<std::size_t>(bytes);
        return true;
    }
    std::size_t Left() const { return m_bytes.size() - m_at; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

}  // namespace

std::vector<std::uint8_t> EncodeInventoryState(const InventoryState& state) {
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    Writer writer(out);
    writer.Put(kInventoryStateVersion, 4);
    writer.Put(static_cast<std::uint64_t>(state.scanStartNs), 8);
    writer.Put(state.entries.size(), 4);
    for (const InventoryEntry& entry : state.entries) {
        writer.Put(entry.path.size(), 2);
        for (char16_t unit : entry.path) writer.Put(unit, 2);
        writer.Put(entry.stamp.size, 8);
        writer.Put(entry.byteSum, 4);
        writer.Put(static_cast<std::uint64_t>(entry.stamp.modifiedNs), 8);
        writer.Put(static_cast<std::uint64_t>(entry.stamp.changedNs), 8);
        writer.Put(entry.stamp.inode, 8);
        writer.Put(entry.stamp.device, 8);
    }
    // The checksum is computed before Put appends it, so it does not cover itself.
    writer.Put(Crc32(0, out.data(), out.size()), 4);
    return out;
}

std::optional<InventoryState> ParseInventoryState(std::span<const std::uint8_t> bytes) {
    // At least 24 header bytes and 4 checksum bytes; this is why the reads of the checksum and
    // header fields below need no check of their own.
    if (bytes.size() < kHeaderSize + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    Reader tail(bytes.last(4));
    std::uint64_t crc = 0;
    tail.Get(crc, 4);
    if (Crc32(0, body.data(), body.size()) != crc) return std::nullopt;

    Reader reader(body.subspan(sizeof kMagic));
    std::uint64_t version = 0, scanStart = 0, count = 0;
    reader.Get(version, 4);
    reader.Get(scanStart, 8);
    reader.Get(count, 4);
    // An older layout is not read either: it would be read as this one.
    if (version != kInventoryStateVersion) return std::nullopt;
    // Bounds the count by the bytes present before reserve() uses it: 460 bytes left allow at most
    // 10 entries of 46 bytes.
    if (count > reader.Left() / kEntryFixedSize) return std::nullopt;

    InventoryState state;
    state.scanStartNs = static_cast<std::int64_t>(scanStart);
    state.entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        InventoryEntry entry;
        std::uint64_t units = 0;
        // The limits SetPath also sets, so a parsed path fits a PathField. One entry outside them
        // rejects the whole state.
        if (!reader.Get(units, 2) || units == 0 || units > kMaxPathUnits) return std::nullopt;
        for (std::uint64_t u = 0; u < units; ++u) {
            std::uint64_t unit = 0;
            if (!reader.Get(unit, 2) || unit == 0) return std::nullopt;
            entry.path.push_back(static_cast<char16_t>(unit));
        }
        std::uint64_t sum = 0, modified = 0, changed = 0;
        if (!reader.Get(entry.stamp.size, 8) || !reader.Get(sum, 4) || !reader.Get(modified, 8) ||
            !reader.Get(changed, 8) || !reader.Get(entry.stamp.inode, 8) || !reader.Get(entry.stamp.device, 8))
            return std::nullopt;
        entry.byteSum = static_cast<std::uint32_t>(sum);
        entry.stamp.modifiedNs = static_cast<std::int64_t>(modified);
        entry.stamp.changedNs = static_cast<std::int64_t>(changed);
        state.entries.push_back(std::move(entry));
    }
    // Bytes left after the last entry mean the count and the content disagree, even though the
    // checksum matched.
    if (reader.Left() != 0) return std::nullopt;
    return state;
}

}  // namespace zarn
