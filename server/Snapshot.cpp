/*
 * Turns a publish's file list into line-based text and back, and makes and recognises the ids that
 * name such texts. Encoding writes a magic line, three header lines and one line per file, then an
 * end line with the SHA-256 of all that came before. Parsing starts from the other end: it checks
 * the end line and the digest over the raw text, and reads the fields only once they match. Writer
 * and reader share the hex and path forms, so a change on one side needs the same change on the
 * other.
 */
#include "server/Snapshot.h"

#include <charconv>
#include <cstdio>

#include "files/WirePath.h"

namespace zarn::server {
namespace {

constexpr std::string_view kMagic = "zarn-snapshot 1";

// The end line and the id suffix both come from here; with another hash, snapshots already on disk
// would fail with DigestMismatch.
Sha256 DigestOf(std::string_view text) {
    ContentDigest digest;
    ContentFacts facts;
    digest.Add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    digest.Finish(facts);
    return facts.sha256;
}

bool ParseHex(std::string_view text, Sha256& out) {
    if (text.size() != 64) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const auto [end, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out[i], 16);
        if (ec != std::errc{} || end != text.data() + 2 * i + 2) return false;
    }
    // from_chars takes upper case and a sign-less "0x"-free form; only the
    // lower-case form this file writes counts.
    return ToHex(out) == text;
}

// The whole field must be the number: "12x" fails on the end pointer, and a value too large for T
// fails on the error code instead of wrapping.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    if (text.empty() || text[0] == '+') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Paths go as UTF-8 with spaces, '%' and control bytes written as %XX, so a
// path is one field of one line whatever its name holds.
std::string EscapePath(std::u16string_view path) {
    const std::string utf8 = Utf16ToUtf8(path).value_or("");
    std::string out;
    for (const char c : utf8) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would be escaped as if they were control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == '%' || byte == 0x7f) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::u16string> UnescapePath(std::string_view text) {
    std::string utf8;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            utf8.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        // Both digits must be there: for a text that is just "%4", i + 2 equals the size and the
        // escape is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (ec != std::errc{} || end != text.data() + i + 3) return std::nullopt;
        utf8.push_back(static_cast<char>(value));
        i += 2;
    }
    return Utf8ToUtf16(utf8);
}

// Splits off the next field up to a space; false when there is none.
bool NextField(std::string_view& line, std::string_view& field) {
    if (line.empty()) return false;
    const auto space = line.find(' ');
    // With no space left, find gives npos and substr takes the rest, so the last field needs no
    // space after it. Two spaces in a row give an empty field, which counts as none.
    field = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    return !field.empty();
}

std::optional<Snapshot> Fail(SnapshotError* error, SnapshotError what) {
    if (error != nullptr) *error = what;
    return std::nullopt;
}

}  // namespace

const char* SnapshotErrorName(SnapshotError error) {
    switch (error) {
        case SnapshotError::None: return "none";
        case SnapshotError::BadHeader: return "bad header";
        case SnapshotError::BadLine: return "bad file line";
        case SnapshotError::BadPath: return "bad path";
        case SnapshotError::CountMismatch: return "file count does not match";
        case SnapshotError::NoEnd: return "no end line (cut short)";
        case SnapshotError::DigestMismatch: return "digest does not match the content";
    }
    return "unknown";
}

std::string MakeSnapshotId(std::int64_t publishedUnixMs, const std::vector<SnapshotFile>& files) {
    std::string listed;
    // The digest has a fixed 64 digits and an escaped path holds no newline, so neighbouring
    // fields cannot run together. The order of the files counts too.
    for (const SnapshotFile& file : files) listed += ToHex(file.sha256) + EscapePath(PathView(file.record.path)) + "\n";
    char id[64];
    // Sixteen digits of milliseconds, a dash and twelve hex digits make 29 characters:
    // 1700000000000 gives "0001700000000000-" and the suffix. IsSnapshotId checks these widths, so
    // the two must change together.
    std::snprintf(id, sizeof id, "%016lld-%s", static_cast<long long>(publishedUnixMs),
                  ToHex(DigestOf(listed)).substr(0, 12).c_str());
    return id;
}

bool IsSnapshotId(std::string_view id) {
    if (id.size() != 29 || id[16] != '-') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 16) continue;
        if (i < 16 ? !(c >= '0' && c <= '9') : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string EncodeSnapshot(const Snapshot& snapshot) {
    std::string text;
    text += std::string(kMagic) + "\n";
    text += "id " + snapshot.id + "\n";
    text += "published " + std::to_string(snapshot.publishedUnix) + "\n";
    text += "files " + std::to_string(snapshot.files.size()) + "\n";
    for (const SnapshotFile& file : snapshot.files) {
        text += ToHex(file.sha256) + " " + std::to_string(file.packedSize) + " " + std::to_string(file.record.size) +
                " " + std::to_string(file.record.byteSum) + " " + EscapePath(PathView(file.record.path)) + "\n";
    }
    // The digest is taken before the end line is appended and covers the newline just before it,
    // as the body in ParseSnapshot does.
    text += "end " + ToHex(DigestOf(text)) + "\n";
    return text;
}

std::optional<Snapshot> ParseSnapshot(std::string_view text, SnapshotError* error) {
    if (error != nullptr) *error = SnapshotError::None;
    // The end line first: nothing of a snapshot cut short is looked at.
    if (text.size() < 70 || text.back() != '\n') return Fail(error, SnapshotError::NoEnd);
    // Starting at size - 2 skips the final newline and finds the one that closes the line before
    // the end line.
    const auto endAt = text.rfind('\n', text.size() - 2);
    const std::string_view body = text.substr(0, endAt == std::string_view::npos ? 0 : endAt + 1);
    const std::string_view endLine = text.substr(body.size(), text.size() - body.size() - 1);
    Sha256 expected{};
    if (!endLine.starts_with("end ") || !ParseHex(endLine.substr(4), expected))
        return Fail(error, SnapshotError::NoEnd);
    if (DigestOf(body) != expected) return Fail(error, SnapshotError::DigestMismatch);

    Snapshot snapshot;
    std::size_t count = 0;
    std::size_t at = 0;
    const auto nextLine = [&](std::string_view& line) {
        if (at >= body.size()) return false;
        const auto newline = body.find('\n', at);
        line = body.substr(at, newline - at);
        at = newline + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != kMagic) return Fail(error, SnapshotError::BadHeader);
    if (!nextLine(line) || !line.starts_with("id ") || !IsSnapshotId(line.substr(3))) {
        return Fail(error, SnapshotError::BadHeader);
    }
    snapshot.id = std::string(line.substr(3));
    if (!nextLine(line) || !line.starts_with("published ") || !ParseNumber(line.substr(10), snapshot.publishedUnix)) {
        return Fail(error, SnapshotError::BadHeader);
    }
    if (!nextLine(line) || !line.starts_with("files ") || !ParseNumber(line.substr(6), count)) {
        return Fail(error, SnapshotError::BadHeader);
    }
    while (nextLine(line)) {
        SnapshotFile file;
        // The five fields must use up the line. A packed size of 0 is refused, since bzip2 data
        // has a length even for an empty file.
        std::string_view hex, packed, size, sum, path;
        if (!NextField(line, hex) || !NextField(line, packed) || !NextField(line, size) || !NextField(line, sum) ||
            !NextField(line, path) || !line.empty() || !ParseHex(hex, file.sha256) ||
            !ParseNumber(packed, file.packedSize) || !ParseNumber(size, file.record.size) ||
            !ParseNumber(sum, file.record.byteSum) || file.packedSize == 0) {
            return Fail(error, SnapshotError::BadLine);
        }
        const auto wire = UnescapePath(path);
        if (!wire || !SetPath(file.record.path, *wire) || wire->empty()) return Fail(error, SnapshotError::BadPath);
        // Checked before the push, so the list never grows past the declared count; too few files
        // are caught after the loop.
        if (snapshot.files.size() == count) return Fail(error, SnapshotError::CountMismatch);
        snapshot.files.push_back(file);
    }
    if (snapshot.files.size() != count) return Fail(error, SnapshotError::CountMismatch);
    return snapshot;
}

}  // namespace zarn::server
