// What a launcher with the publisher's keys does beyond the plain update: it
// fetches the manifest and its signature first, checks them (the publisher's
// key, not expired, not older than the release accepted before, naming exactly
// the listed files), makes sure kept local files are the manifest's, and tells
// the installer which SHA-256 each file must have. The release is checked
// against the one accepted before when it is verified, and recorded as
// accepted only once its files are all in place (with them, in the commit
// journal, and again by Finish): a release that fails half way leaves the
// install, and the number it accepts, as they were.
//
// Refusals are text ids; the engine ends the run with them. Everything read or
// written (the release state, the kept files, the manifest and its signature,
// the digest cache) is relative to the install folder.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/FileRecord.h"
#include "files/LocalInventory.h"
#include "files/Manifest.h"
#include "update/CommitJournal.h"
#include "update/FilePayload.h"
#include "update/PublisherKeys.h"
#include "update/TextId.h"

namespace zarn {

class DigestCache;

// Beside Game: the highest release this install has accepted, in decimal.
inline constexpr const char* kReleaseStatePath = "zarn-release";

class ManifestCheck {
public:
    // `root`: the install folder; `mode`: how the plan's inventory looks at it;
    // `stop`: ends that inventory early.
    ManifestCheck(PublisherKeys keys, std::string root, InventoryMode mode = InventoryMode::Trusted,
                  std::stop_token stop = {});

    // The list's entries of the manifest and its signature, to be fetched
    // before anything else; text id of the refusal when the list lacks them.
    std::optional<TextId> SignedFiles(const std::vector<FileRecord>& serverFiles, std::vector<FileRecord>& fetch);
    // One of them, unpacked into memory; false when the data is not what the
    // list says (the run ends like any bad download).
    bool Take(const FileRecord& entry, FilePayload& payload);
    // Nothing when the manifest is the publisher's and fits this list at this time
    // (`now`: seconds since 1970 UTC); its release is then to be recorded
    // (ReleaseToRecord) once its files are in place. Otherwise the text id of
    // the refusal.
    std::optional<TextId> Verify(const std::vector<FileRecord>& serverFiles, std::int64_t now);
    // Instead of the pair and Verify: the digests of a release whose list and
    // digests came together (an HTTP release's index, its signature checked by
    // the source). With `checkRelease` the same rules as Verify's (expiry, not
    // older, to be recorded once in place); without, the digests only check
    // the transfer (an unsigned release).
    std::optional<TextId> Adopt(Manifest published, std::int64_t now, bool checkRelease);
    // The update list: what the plain plan fetches, and every kept local file
    // whose content is not the manifest's; the manifest and its signature are
    // left out (Finish writes them). False, with nothing planned, when the
    // inventory was stopped.
    bool Plan(const std::vector<FileRecord>& serverFiles, std::vector<FileRecord>& updateFiles);
    // The SHA-256 the manifest gives `entry`'s path (Verify has succeeded).
    const Sha256Digest* Expected(const FileRecord& entry) const;
    // The release a verified signed manifest makes the accepted one once its
    // files are in place; nothing for an unsigned release.
    std::optional<std::uint64_t> ReleaseToRecord() const;
    // What the commit of a verified signed release does beyond its files:
    // the record of them (files/InstalledFiles.h) and, when the record in
    // place reads, its files that this release no longer names (letter case
    // aside), below Game and never the signed pair. Nothing for an unsigned
    // release. Read at the commit, so that it sees the install as it is then.
    std::optional<ReleaseLanding> Landing() const;
    // After the commit of the last file: the manifest and its signature (when
    // they were fetched), written safely, the digests of the files now in
    // place (DigestCache), and the accepted release. False when any of them
    // cannot be written.
    bool Finish();

    // The release recorded in `root`, 0 when there is none (or it is unreadable).
    static std::uint64_t AcceptedRelease(const std::string& root);
    // Records `release` as accepted in `root`, unless a higher one is. False
    // when it cannot be written.
    static bool RecordAcceptedRelease(const std::string& root, std::uint64_t release);

private:
    TextId Refuse(TextId textId);
    // Expiry, and not older than the release accepted before.
    std::optional<TextId> CheckRelease(const Manifest& manifest, std::int64_t now) const;
    void Keep(Manifest manifest);
    bool KeptFileIsPublished(const FileRecord& entry, const DigestCache& cache) const;

    PublisherKeys m_keys;
    std::string m_root;
    InventoryMode m_mode;
    std::stop_token m_stop;
    std::string m_manifestText;
    std::string m_signatureText;
    std::optional<Manifest> m_manifest;
    std::unordered_map<std::u16string_view, const ManifestEntry*> m_byPath;
    bool m_signedPair = false;  // the manifest and its signature are files of the list
    bool m_recordRelease = false;  // the release passed CheckRelease
};

// Seconds since 1970-01-01 UTC, from the system's clock.
std::int64_t UnixTimeNow();

}  // namespace zarn
