/*
 * Reads the kept index from disk at most once per object and answers later calls from the cached
 * text and digest. Keep replaces the file first and the cache after it, so a failed write leaves
 * the cache as it was.
 */
#include "update/InstalledIndex.h"

#include <cstdint>
#include <span>

#include "files/SafeFileWriter.h"
#include "platform/InputFile.h"

namespace zarn {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

const std::string* InstalledIndex::Text() {
    if (!m_read) {
        // Set before the read, so that a missing or oversized file is not tried again.
        m_read = true;
        std::string text;
        if (platform::ReadFileUpTo(m_root + "/" + kInstalledIndexPath, kMaxIndexSize, text)) {
            m_digest = Sha256Of(Bytes(text));
            m_text = std::move(text);
        }
    }
    return m_text ? &*m_text : nullptr;
}

std::optional<ReleaseIndex> InstalledIndex::Load() {
    const std::string* text = Text();
    if (!text) return std::nullopt;
    return ParseReleaseIndex(*text).index;
}

bool InstalledIndex::Holds(const Sha256Digest& digest) {
    Text();
    // With no text read, m_digest is empty and equals no digest.
    return m_digest == digest;
}

bool InstalledIndex::Keep(const ReleaseIndex& index, const Sha256Digest& digest) {
    // Every run that finds the install current lands too: it writes nothing.
    if (Holds(digest)) return true;
    const std::optional<std::string> text = WriteReleaseIndex(index);
    if (!text) return false;
    SafeFileWriter writer;
    if (!writer.Begin(m_root, kInstalledIndexPath) ||
        !writer.Write(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()) || !writer.Commit(false))
        return false;
    // Hashed from the text just written, not copied from `digest`: should the two differ,
    // Holds(digest) stays false and the next Keep writes again.
    m_digest = Sha256Of(Bytes(*text));
    m_text = *text;
    m_read = true;
    return true;
}

}  // namespace zarn
