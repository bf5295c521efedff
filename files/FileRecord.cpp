/*
 * Converts paths and file records between memory and fixed-size little-endian bytes. Encoding and
 * decoding both stop a path at its first zero unit, so whatever follows the terminator is neither
 * sent nor taken in.
 */
#include "files/FileRecord.h"

#include <algorithm>

#include "files/ByteOrder.h"

namespace zarn {

std::u16string_view PathView(const PathField& path) {
    // With no zero in the field the view covers all 100 units; DecodePath can produce such a
    // field, SetPath cannot.
    const auto end = std::find(path.begin(), path.end(), u'\0');
    return {path.data(), static_cast<std::size_t>(end - path.begin())};
}

bool SetPath(PathField& field, std::u16string_view path) {
    // A zero inside the path is refused because PathView would cut the path there.
    if (path.size() > kMaxPathUnits || path.find(u'\0') != std::u16string_view::npos) return false;
    // Cleared before the copy, so `path` must not be a view into this same field.
    field.fill(u'\0');
    std::copy(path.begin(), path.end(), field.begin());
    return true;
}

bool SamePath(const PathField& a, const PathField& b) { return PathView(a) == PathView(b); }

void EncodePath(const PathField& path, std::span<std::uint8_t, kPathFieldSize> out) {
    // Units after the terminator go out as zero, whatever the field held there.
    const std::u16string_view units = PathView(path);
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < units.size(); ++i) PutU16LE(&out[2 * i], units[i]);
}

PathField DecodePath(std::span<const std::uint8_t, kPathFieldSize> in) {
    PathField path{};
    for (std::size_t i = 0; i < kPathUnits; ++i) {
        const auto unit = static_cast<char16_t>(GetU16LE(&in[2 * i]));
        if (unit == u'\0') break;  // everything after the terminator is ignored
        path[i] = unit;
    }
    return path;
}

void EncodeFileRecord(const FileRecord& record, std::span<std::uint8_t, kFileRecordSize> out) {
    EncodePath(record.path, out.first<kPathFieldSize>());
    // The path takes bytes 0 to 199, the size 200 to 203 and the sum 204 to 207.
    PutU32LE(&out[200], record.size);
    PutU32LE(&out[204], record.byteSum);
}

FileRecord DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize> in) {
    FileRecord record;
    record.path = DecodePath(in.first<kPathFieldSize>());
    record.size = GetU32LE(&in[200]);
    record.byteSum = GetU32LE(&in[204]);
    return record;
}

}  // namespace zarn
