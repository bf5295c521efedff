#include "files/FileRecord.h"

#include <algorithm>

namespace zarn {
namespace {

void PutU16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

}  // namespace

std::u16string_view PathView(const PathField& path) {
    const auto end = std::find(path.begin(), path.end(), u'\0');
    return {path.data(), static_cast<std::size_t>(end - path.begin())};
}

bool SetPath(PathField& field, std::u16string_view path) {
    if (path.size() > kMaxPathUnits || path.find(u'\0') != std::u16string_view::npos) return false;
    field.fill(u'\0');
    std::copy(path.begin(), path.end(), field.begin());
    return true;
}

bool SamePath(const PathField& a, const PathField& b) { return PathView(a) == PathView(b); }

void EncodePath(const PathField& path, std::span<std::uint8_t, kPathFieldSize> out) {
    // Units after the terminator go out as zero, whatever the field held there.
    const std::u16string_view units = PathView(path);
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < units.size(); ++i) PutU16(&out[2 * i], units[i]);
}

PathField DecodePath(std::span<const std::uint8_t, kPathFieldSize> in) {
    PathField path{};
    for (std::size_t i = 0; i < kPathUnits; ++i) {
        const auto unit = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
        if (unit == u'\0') break;  // everything after the terminator is ignored
        path[i] = unit;
    }
    return path;
}

void EncodeFileRecord(const FileRecord& record, std::span<std::uint8_t, kFileRecordSize> out) {
    EncodePath(record.path, out.first<kPathFieldSize>());
    PutU32(&out[200], record.size);
    PutU32(&out[204], record.byteSum);
}

FileRecord DecodeFileRecord(std::span<const std::uint8_t, kFileRecordSize> in) {
    FileRecord record;
    record.path = DecodePath(in.first<kPathFieldSize>());
    record.size = GetU32(&in[200]);
    record.byteSum = GetU32(&in[204]);
    return record;
}

}  // namespace zarn
