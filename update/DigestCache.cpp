/*
 * Keeps a map from path to stamp and digest, and turns it into text and back. Load reads the file
 * and hands it to Parse; Save writes what Text builds. Both sides must agree on the order of the
 * fields, as nothing in the text names them.
 */
#include "update/DigestCache.h"

#include <charconv>

#include "files/SafeFileWriter.h"
#include "platform/InputFile.h"

namespace zarn {
namespace {

// Far more than any game's files take; a larger file is not read at all.
constexpr std::size_t kMaxCacheSize = 64 * 1024 * 1024;

// Takes a decimal number and the space after it off the front: "123 45 x" yields 123 and leaves
// "45 x". An empty, overflowing or partly numeric field such as "12a" fails and leaves the line as
// it was.
template <typename Number>
bool TakeNumber(std::string_view& line, Number& value) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const auto [end, error] = std::from_chars(line.data(), line.data() + space, value);
    if (error != std::errc() || end != line.data() + space) return false;
    line.remove_prefix(space + 1);
    return true;
}

}  // namespace

void DigestCache::Parse(std::string_view text) {
    m_entries.clear();
    // Filled on the side and moved in only at the end, so one bad line discards the good ones
    // before it too.
    std::map<std::string, Entry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its line end counts as cut short.
        if (end == std::string_view::npos) return;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line.size() < 65 || line[64] != ' ') return;
        const auto digest = ParseSha256Hex(line.substr(0, 64));
        if (!digest) return;
        line.remove_prefix(65);
        Entry entry;
        entry.digest = *digest;
        if (!TakeNumber(line, entry.stamp.size) || !TakeNumber(line, entry.stamp.modifiedNs) ||
            !TakeNumber(line, entry.stamp.changedNs) || !TakeNumber(line, entry.stamp.inode) ||
            !TakeNumber(line, entry.stamp.device) || line.empty())
            return;
        // What remains after five numbers is the path, which may hold spaces; a repeated path
        // keeps its last entry.
        entries[std::string(line)] = entry;
    }
    m_entries = std::move(entries);
}

std::string DigestCache::Text() const {
    std::string text;
    for (const auto& [path, entry] : m_entries) {
        text += Sha256Hex(entry.digest) + " " + std::to_string(entry.stamp.size) + " " +
                std::to_string(entry.stamp.modifiedNs) + " " + std::to_string(entry.stamp.changedNs) + " " +
                std::to_string(entry.stamp.inode) + " " + std::to_string(entry.stamp.device) + " " + path + "\n";
    }
    return text;
}

std::optional<Sha256Digest> DigestCache::Find(const std::string& path, const platform::FileStamp& stamp) const {
    const auto found = m_entries.find(path);
    if (found == m_entries.end() || !(found->second.stamp == stamp)) return std::nullopt;
    return found->second.digest;
}

void DigestCache::Put(const std::string& path, const platform::FileStamp& stamp, const Sha256Digest& digest) {
    m_entries[path] = {stamp, digest};
}

// A failed read keeps the present entries. True means only that the file was read: text that Parse
// refuses still gives true, with an empty cache.
bool DigestCache::Load(const std::string& root) {
    std::string text;
    if (!platform::ReadFileUpTo(root + "/" + kDigestCachePath, kMaxCacheSize, text)) return false;
    Parse(text);
    return true;
}

bool DigestCache::Save(const std::string& root) const {
    const std::string text = Text();
    SafeFileWriter writer;
    // Commit is reached only once the whole text has been written.
    return writer.Begin(root, kDigestCachePath) &&
           writer.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) && writer.Commit(false);
}

}  // namespace zarn
