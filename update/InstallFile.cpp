/*
 * Streams one file's unpacked pieces into a temporary file, keeping its first four bytes and, when
 * a digest is expected, a running SHA-256. StageFile calls WriteTemporary, which gives the
 * unpacker a callback and turns its verdict into an InstallResult. The digest is compared only
 * after the unpacker reports Ok. On any result but Installed, StageFile destroys the writer, so
 * the caller is left with a null one.
 */
#include "update/InstallFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "files/SafeFileWriter.h"
#include "files/ServerPath.h"

namespace zarn {
namespace {

// The first bytes of the unpacked data, however the unpacker cuts its pieces.
class FileHead {
public:
    void Add(std::span<const std::uint8_t> piece) {
        // Once four bytes are held, take is 0 and later pieces change nothing: pieces of 3 and 5
        // bytes give takes of 3 and 1.
        const std::size_t take = std::min(piece.size(), m_bytes.size() - m_count);
        std::memcpy(m_bytes.data() + m_count, piece.data(), take);
        m_count += take;
    }

    bool IsExecutable() const {
        return StartsWith("\x7f"
                          "ELF") ||
               StartsWith("#!");
    }

private:
    bool StartsWith(std::string_view magic) const {
        // The count is checked first, so that a file shorter than the magic is not compared with
        // the zeros that fill the rest of the array.
        return m_count >= magic.size() && std::memcmp(m_bytes.data(), magic.data(), magic.size()) == 0;
    }

    std::array<std::uint8_t, 4> m_bytes{};
    std::size_t m_count = 0;
};

InstallResult WriteTemporary(const FileRecord& entry, const FileUnpacker& unpack, const std::string& root,
                             const Sha256Digest* expectedSha256, StagedFile& staged) {
    const std::optional<std::string> diskPath = DiskPathOf(entry.path);
    if (!diskPath) return InstallResult::WriteFailed;

    // Owned by `staged` rather than by this function, since on success the writer must outlive the
    // call to be flushed and renamed.
    staged.writer = std::make_unique<SafeFileWriter>();
    SafeFileWriter& writer = *staged.writer;
    bool begun = false;
    FileHead head;
    Sha256 hash;
    // The temporary file is made only once data comes out, so that data that is
    // not the format at all leaves no folder behind.
    const auto output = [&](std::span<const std::uint8_t> piece) {
        if (!begun && !writer.Begin(root, *diskPath)) return false;
        begun = true;
        head.Add(piece);
        if (expectedSha256) hash.Add(piece.data(), piece.size());
        return writer.Write(piece.data(), piece.size());
    };

    switch (unpack(output)) {
        case UnpackResult::Ok: break;
        case UnpackResult::OutputFailed: return InstallResult::WriteFailed;
        case UnpackResult::Abandoned: return InstallResult::Abandoned;
        case UnpackResult::Corrupt:
        case UnpackResult::TooLong:
        case UnpackResult::Mismatch: return InstallResult::BadData;
    }
    // An empty file hands out no piece.
    if (!begun && !writer.Begin(root, *diskPath)) return InstallResult::WriteFailed;
    // An empty file is checked too: nothing was added, so its digest is that of zero bytes.
    if (expectedSha256 && hash.Finish() != *expectedSha256) return InstallResult::NotPublished;
    staged.executable = head.IsExecutable();
    return InstallResult::Installed;
}

}  // namespace

InstallResult StageFile(const FileRecord& entry, const FileUnpacker& unpack, const std::string& root,
                        const Sha256Digest* expectedSha256, StagedFile& staged) {
    const InstallResult result = WriteTemporary(entry, unpack, root, expectedSha256, staged);
    if (result != InstallResult::Installed) staged.writer.reset();  // removes the temporary file
    return result;
}

}  // namespace zarn
