#include "update/ManifestCheck.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "files/InstalledFiles.h"
#include "files/SafeFileWriter.h"
#include "files/ServerPath.h"
#include "files/Sha256.h"
#include "files/WirePath.h"
#include "platform/FileStamp.h"
#include "platform/InputFile.h"
#include "platform/SystemTime.h"
#include "update/DigestCache.h"
#include "update/MinisignSignature.h"
#include "update/PlanUpdate.h"
#include "update/TextId.h"
#include "update/UnpackBzip2.h"

namespace zarn {
namespace {

// File times count 100 ns from 1601; Unix time counts seconds from 1970.
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600;
// File times this close to now are too young to vouch for a file's content.
constexpr std::int64_t kRacyWindowNs = 2000000000;

bool IsManifest(const FileRecord& entry) { return PathView(entry.path) == kManifestPath; }
bool IsSignature(const FileRecord& entry) { return PathView(entry.path) == kManifestSignaturePath; }

bool WriteWhole(const std::string& root, const std::string& diskPath, std::string_view content) {
    SafeFileWriter writer;
    return writer.Begin(root, diskPath) &&
           writer.Write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()) && writer.Commit(false);
}

}  // namespace

std::int64_t UnixTimeNow() { return platform::SystemFileTimeNow() / 10000000 - kFileTimeToUnixSeconds; }

ManifestCheck::ManifestCheck(PublisherKeys keys, std::string root, InventoryMode mode, std::stop_token stop)
    : m_keys(std::move(keys)), m_root(std::move(root)), m_mode(mode), m_stop(std::move(stop)) {}

std::optional<TextId> ManifestCheck::SignedFiles(const std::vector<FileRecord>& serverFiles,
                                                 std::vector<FileRecord>& fetch) {
    const FileRecord* manifest = nullptr;
    const FileRecord* signature = nullptr;
    for (const FileRecord& entry : serverFiles) {
        if (IsManifest(entry)) {
            if (manifest) return kTextUpdateMismatch;
            manifest = &entry;
        } else if (IsSignature(entry)) {
            if (signature) return kTextUpdateMismatch;
            signature = &entry;
        }
    }
    // Both small: larger ones are not taken into memory at all.
    if (!manifest || !signature || manifest->size > kMaxManifestSize || signature->size > kMaxSignatureFileSize)
        return kTextNotSigned;
    fetch = {*manifest, *signature};
    m_signedPair = true;
    return std::nullopt;
}

bool ManifestCheck::Take(const FileRecord& entry, FilePayload& payload) {
    std::string& text = IsManifest(entry) ? m_manifestText : m_signatureText;
    text.clear();
    const auto output = [&](std::span<const std::uint8_t> piece) {
        text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    };
    return payload.Unpack(entry, output, nullptr) == UnpackResult::Ok;
}

std::optional<TextId> ManifestCheck::Verify(const std::vector<FileRecord>& serverFiles, std::int64_t now) {
    const MinisignParse signature = ParseMinisignSignature(m_signatureText);
    if (!signature.signature) return kTextNotSigned;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_manifestText.data());
    if (VerifyMinisign(*signature.signature, m_keys.keys, {bytes, m_manifestText.size()}) != MinisignVerdict::Verified)
        return kTextNotSigned;

    // Signed by the publisher from here on; what it says still has to fit.
    ManifestParse parsed = ParseManifest(m_manifestText);
    if (!parsed.manifest) return kTextUpdateMismatch;
    if (const auto refusal = CheckRelease(*parsed.manifest, now)) return refusal;
    Keep(std::move(*parsed.manifest));

    // The list and the manifest name the same files, each once, at the same sizes.
    std::unordered_set<std::u16string_view> listed;
    for (const FileRecord& entry : serverFiles) {
        if (IsManifest(entry) || IsSignature(entry)) continue;
        const auto found = m_byPath.find(PathView(entry.path));
        if (found == m_byPath.end() || found->second->size != entry.size || !listed.insert(PathView(entry.path)).second)
            return Refuse(kTextUpdateMismatch);
    }
    if (listed.size() != m_manifest->files.size()) return Refuse(kTextUpdateMismatch);
    m_recordRelease = true;
    return std::nullopt;
}

std::optional<TextId> ManifestCheck::Adopt(Manifest published, std::int64_t now, bool checkRelease) {
    if (checkRelease) {
        if (const auto refusal = CheckRelease(published, now)) return refusal;
    }
    Keep(std::move(published));
    m_recordRelease = checkRelease;
    return std::nullopt;
}

std::optional<TextId> ManifestCheck::CheckRelease(const Manifest& manifest, std::int64_t now) const {
    if (now >= manifest.expires) return kTextUpdateExpired;
    if (manifest.release < AcceptedRelease(m_root)) return kTextUpdateOlder;
    return std::nullopt;
}

void ManifestCheck::Keep(Manifest manifest) {
    m_manifest = std::move(manifest);
    m_byPath.clear();
    for (const ManifestEntry& entry : m_manifest->files) m_byPath.emplace(PathView(entry.path), &entry);
}

std::optional<std::uint64_t> ManifestCheck::ReleaseToRecord() const {
    if (!m_recordRelease || !m_manifest) return std::nullopt;
    return m_manifest->release;
}

std::optional<ReleaseLanding> ManifestCheck::Landing() const {
    const std::optional<std::uint64_t> release = ReleaseToRecord();
    if (!release) return std::nullopt;
    ReleaseLanding landing;
    landing.release = *release;
    landing.record = WriteInstalledFiles({*release, m_manifest->files});
    std::string previousText;
    // No record yet (an install from before, or an unsigned one), or none
    // that can be written: nothing is dropped.
    if (!landing.record ||
        !platform::ReadFileUpTo(m_root + "/" + kInstalledFilesPath, kMaxInstalledFilesSize, previousText))
        return landing;
    landing.current = previousText == *landing.record;
    if (landing.current) return landing;
    // A damaged record drops nothing; the new one replaces it.
    const InstalledFilesParse previous = ParseInstalledFiles(previousText);
    if (!previous.installed) return landing;
    std::unordered_set<std::u16string> named;
    for (const ManifestEntry& entry : m_manifest->files) named.insert(FoldedPath(entry.path));
    for (const ManifestEntry& entry : previous.installed->files) {
        if (named.contains(FoldedPath(entry.path))) continue;
        const auto diskPath = DiskPathOf(entry.path);
        if (diskPath && IsDroppablePath(*diskPath)) landing.drops.push_back({*diskPath, entry.sha256});
    }
    return landing;
}

bool ManifestCheck::RecordAcceptedRelease(const std::string& root, std::uint64_t release) {
    // From now on no lower release is accepted. Recorded only once the
    // release is in place: one that failed half way must leave the player the
    // release that worked.
    release = std::max(release, AcceptedRelease(root));
    return WriteWhole(root, kReleaseStatePath, std::to_string(release) + "\n");
}

bool ManifestCheck::Plan(const std::vector<FileRecord>& serverFiles, std::vector<FileRecord>& updateFiles) {
    std::vector<FileRecord> published;
    published.reserve(serverFiles.size());
    for (const FileRecord& entry : serverFiles)
        if (!m_signedPair || (!IsManifest(entry) && !IsSignature(entry))) published.push_back(entry);

    std::vector<FileRecord> planned;
    if (!PlanUpdate(published, planned, m_root, m_mode, m_stop)) return false;
    std::unordered_set<std::u16string_view> fetched;
    for (const FileRecord& entry : planned) fetched.insert(PathView(entry.path));

    // A kept file matched the list by size and byte sum; that proves little, so
    // its content is checked against the manifest, and fetched again when it
    // is not the publisher's. Files whose stamp has not changed since they were
    // last found right are not read again. The order stays the list's.
    DigestCache cache;
    cache.Load(m_root);
    updateFiles.clear();
    for (const FileRecord& entry : published) {
        // Reading kept files whole is long work too: a stop ends it between files.
        if (m_stop.stop_requested()) {
            updateFiles.clear();
            return false;
        }
        bool fetch = fetched.contains(PathView(entry.path));
        if (!fetch) fetch = !KeptFileIsPublished(entry, cache);
        if (fetch) updateFiles.push_back(entry);
    }
    return true;
}

bool ManifestCheck::KeptFileIsPublished(const FileRecord& entry, const DigestCache& cache) const {
    const Sha256Digest* expected = Expected(entry);
    const auto diskPath = DiskPathOf(entry.path);
    const auto name = Utf16ToUtf8(PathView(entry.path));
    if (!expected || !diskPath || !name) return false;
    const std::string path = m_root + "/" + *diskPath;
    const auto stamp = platform::StampOf(path);
    if (!stamp) return false;
    if (cache.Find(*name, *stamp) == *expected) return true;
    return Sha256OfFile(path) == *expected;
}

const Sha256Digest* ManifestCheck::Expected(const FileRecord& entry) const {
    const auto found = m_byPath.find(PathView(entry.path));
    return found == m_byPath.end() ? nullptr : &found->second->sha256;
}

bool ManifestCheck::Finish() {
    if (!m_manifest) return false;
    const auto manifestPath = DiskPathOf([] {
        FileRecord record;
        SetPath(record.path, kManifestPath);
        return record.path;
    }());
    const auto signaturePath = DiskPathOf([] {
        FileRecord record;
        SetPath(record.path, kManifestSignaturePath);
        return record.path;
    }());
    if (!manifestPath || !signaturePath) return false;
    if (m_signedPair &&
        (!WriteWhole(m_root, *manifestPath, m_manifestText) || !WriteWhole(m_root, *signaturePath, m_signatureText)))
        return false;

    // Every listed file now has the manifest's content: installed with its
    // SHA-256 checked, or kept and checked. Their stamps spare the next run
    // the reading. A stamp from the last moments is not trusted, since a write
    // within the same clock tick would leave it unchanged (Git's "racily clean").
    DigestCache cache;
    const std::int64_t recent =
        (platform::SystemFileTimeNow() - kFileTimeToUnixSeconds * 10000000) * 100 - kRacyWindowNs;
    for (const ManifestEntry& entry : m_manifest->files) {
        const auto diskPath = DiskPathOf(entry.path);
        const auto name = Utf16ToUtf8(PathView(entry.path));
        if (!diskPath || !name) continue;
        const auto stamp = platform::StampOf(m_root + "/" + *diskPath);
        if (stamp && stamp->size == entry.size && stamp->changedNs < recent && stamp->modifiedNs < recent)
            cache.Put(*name, *stamp, entry.sha256);
    }
    if (!cache.Save(m_root)) return false;
    const std::optional<std::uint64_t> release = ReleaseToRecord();
    return !release || RecordAcceptedRelease(m_root, *release);
}

TextId ManifestCheck::Refuse(TextId textId) {
    m_byPath.clear();
    m_manifest.reset();
    return textId;
}

std::uint64_t ManifestCheck::AcceptedRelease(const std::string& root) {
    platform::InputFile input;
    if (!input.Open(root + "/" + kReleaseStatePath)) return 0;
    char text[32] = {};
    const std::size_t got = input.Read(text, sizeof text - 1);
    std::uint64_t release = 0;
    const char* end = text + got;
    while (end > text && (end[-1] == '\n' || end[-1] == '\r')) --end;
    const auto [stop, error] = std::from_chars(text, end, release);
    return error == std::errc() && stop == end ? release : 0;
}

}  // namespace zarn
