/*
 * Publishes a folder as one release in the web root, from the command's arguments to the printed
 * figures. RunHttpReleaseCommand parses the arguments and calls Write, which settles the release
 * number, gathers the files, cuts, hashes and packs each one, then writes the index and finally
 * the pointer. The steps share the summary, whose pointer is filled in piece by piece before
 * PublishPointer writes it, and m_storedIndex, which carries the compressed index from WriteIndex
 * to PublishPointer. The order is essential: packs and indexes must be on disk before a pointer
 * names them.
 */
#include "server/HttpReleaseWriter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "files/ByteSum.h"
#include "files/SafeFileWriter.h"
#include "files/ServerPath.h"
#include "files/WirePath.h"
#include "platform/Cores.h"
#include "platform/FileSync.h"
#include "platform/InputFile.h"
#include "platform/MappedFile.h"
#include "platform/RunProgram.h"
#include "release/ChunkEncoder.h"
#include "release/ContentChunker.h"
#include "release/ReleaseLayout.h"
#include "server/ChunkPacker.h"
#include "server/ParallelFor.h"
#include "server/Publisher.h"

namespace zarn::server {
namespace {

namespace fs = std::filesystem;

// The file the pointer is signed under before it and its signature go into place.
constexpr const char* kNextPointerPath = "release.txt.next";

// OpenSSL's SHA-256 uses the CPU's SHA instructions where there are any (several
// times libsodium's speed on such a CPU); the digest is the same SHA-256 that
// launchers check.
bool Sha256Of(std::span<const std::uint8_t> bytes, Sha256Digest& digest) {
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest.size();
}

// The chain stops at the first failure, so Commit is reached only after the whole content was
// accepted.
bool WriteWholeFile(const std::string& root, const std::string& path, std::span<const std::uint8_t> bytes) {
    SafeFileWriter writer;
    return writer.Begin(root, path) && writer.Write(bytes.data(), bytes.size()) && writer.Commit(false);
}

bool WriteWholeFile(const std::string& root, const std::string& path, const std::string& text) {
    return WriteWholeFile(root, path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The size of a regular file already in place (not through a link), 0 when there is none.
std::uint64_t ExistingSize(const std::string& path) {
    // symlink_status does not follow a link, so a link is not a regular file here and counts as
    // absent. An empty file gives 0 as well, so callers cannot tell it from a missing one.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return 0;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// Compares whole path components, not characters: /srv/game/web is inside /srv/game, /srv/game2 is
// not, and a path is inside itself. Both paths must be resolved beforehand, as ".." and links are
// not interpreted here.
bool Inside(const fs::path& inner, const fs::path& outer) {
    const auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

// Each entry of `ends` is the offset just past a chunk: with ends 4 and 10, chunk 0 is bytes 0 to
// 3 and chunk 1 is the six bytes from offset 4.
std::span<const std::uint8_t> ChunkAt(std::span<const std::uint8_t> bytes, const std::vector<std::uint64_t>& ends,
                                      std::size_t i) {
    const std::uint64_t start = i == 0 ? 0 : ends[i - 1];
    return bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(ends[i] - start));
}

std::string Mebibytes(std::uint64_t bytes) {
    // Even the largest 64-bit count gives only "17592186044416.0 MiB", 20 characters, so the text
    // is never cut.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// "1 chunk", "3 chunks".
std::string Counted(std::size_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// "3 chunks in 1 request"
std::string ChunksAndRequests(const DownloadSize& size) {
    return Counted(size.chunks, "chunk") + " in " + Counted(size.requests, "request");
}

// What players download for the release: "patch from release 4: 3 chunks in
// 1 request, 412.0 KiB (index 38.2 KiB); fresh install: 812 chunks in 94
// requests, 201.3 MiB".
void PrintDownloads(const HttpReleaseSummary& summary) {
    const std::string fresh =
        "fresh install: " + ChunksAndRequests(summary.fresh) + ", " + ByteSizeText(summary.fresh.Total());
    if (!summary.previousUnreadable.empty())
        std::printf("no patch figures, the previous release cannot be read: %s\n", summary.previousUnreadable.c_str());
    // MeasureDownloads sets previousRelease together with the patch figures; without it
    // summary.patch holds only zeros and is not shown.
    if (!summary.previousRelease) {
        std::printf("%s\n", fresh.c_str());
        return;
    }
    std::printf("patch from release %llu: %s, %s (index %s); %s\n",
                static_cast<unsigned long long>(*summary.previousRelease), ChunksAndRequests(summary.patch).c_str(),
                ByteSizeText(summary.patch.Total()).c_str(), ByteSizeText(summary.patch.indexBytes).c_str(),
                fresh.c_str());
}

}  // namespace

// m_webRoot is made from m_settings, not from the parameter, which has been moved from by then;
// m_settings must therefore stay declared before it. The thread count is at least 1 even when no
// usable core is reported.
HttpReleaseWriter::HttpReleaseWriter(HttpReleaseSettings settings)
    : m_settings(std::move(settings)),
      m_webRoot(m_settings.webRoot.string()),
      m_threads(std::max(1u, platform::UsableCores())) {}

// A failed run may leave new packs or an index behind, which no pointer names; a later run can
// write the release again. The summary is complete only when this returns true.
bool HttpReleaseWriter::Write(HttpReleaseSummary& summary, std::string& error) {
    summary = {};
    std::error_code ec;
    // The result is not looked at here, since the next calls overwrite ec; a folder that could not
    // be created is caught by the is_directory check below.
    fs::create_directories(m_settings.webRoot, ec);
    // Links and ".." are resolved first, so a web root that reaches into the published folder by
    // another route is still recognised. If the published folder cannot be resolved, its path
    // comes back empty, and Inside treats an empty outer path as containing everything, so the run
    // stops.
    const fs::path realRoot = fs::weakly_canonical(m_settings.release.root, ec);
    const fs::path realWebRoot = fs::weakly_canonical(m_settings.webRoot, ec);
    // A web root inside the published folder would make each release publish the packs and indexes
    // of earlier ones.
    if (ec || !fs::is_directory(realWebRoot) || Inside(realWebRoot, realRoot)) {
        error = "the web root " + m_webRoot + " must be a folder outside " + m_settings.release.root.string();
        return false;
    }
    std::vector<SourceFile> files;
    // The number is settled first, so a wrong or absent --release is reported without walking the
    // folder.
    if (!ReleaseNumber(summary.pointer.release, error) || !CollectFiles(files, error)) return false;
    // Read before the new pointer replaces it: the release players have now,
    // whose packs hold the chunks that need not be stored again.
    const std::optional<PreviousRelease> previous = ReadCurrentRelease(m_webRoot, summary.previousUnreadable);
    // What a killed run left: hidden files no web server serves.
    RemoveLeftoverTemporaries(m_webRoot, "packs");
    RemoveLeftoverTemporaries(m_webRoot, "indexes");
    // Created after the clean-up above, so that no unfinished pack of this run can be taken for a
    // leftover. ReuseFrom must come before the first AddFile, because ChunkPacker::Add looks for a
    // reusable place as each chunk arrives.
    ChunkPacker packer({m_webRoot, m_settings.level, m_settings.packSize, m_threads});
    if (previous) summary.missingPacks = packer.ReuseFrom(previous->index);

    ReleaseIndex index;
    // Files are added one after another in the sorted order, and index.files keeps the same
    // positions; only the work within a file or a batch is spread over threads, so the order of
    // chunks in packs does not depend on timing.
    index.files.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!AddFile(files[i], index.files[i], packer, summary, error)) return false;
    // Finish stores the chunks still waiting for a batch, which have no real place until then.
    // PlaceChunks needs those places, and the index text needs the result of PlaceChunks.
    if (!packer.Finish(error)) return false;
    packer.PlaceChunks(index);
    summary.written = packer.Written();
    summary.reused = packer.Reused();
    summary.files = files.size();
    // The pointer's number came from ReleaseNumber; with the expiry here and the digest and size
    // from WriteIndex it is ready for PublishPointer.
    summary.pointer.expires = m_settings.release.expires;
    if (!WriteIndex(index, summary, error)) return false;
    MeasureDownloads(index, previous, summary);
    return PublishPointer(summary, error);
}

void HttpReleaseWriter::MeasureDownloads(const ReleaseIndex& index, const std::optional<PreviousRelease>& previous,
                                         HttpReleaseSummary& summary) {
    // Both figures include the compressed index, so this must run after WriteIndex has set
    // indexStored.
    summary.fresh = FreshInstallSize(index, summary.indexStored);
    if (!previous) return;
    summary.previousRelease = previous->pointer.release;
    summary.patch = PatchSize(previous->index, index, summary.indexStored);
}

// Chooses the number from --release or from the web root's pointer. With release 42 in place, the
// default is 43, and --release 42 is refused. With no readable pointer, a given number is taken
// without comparison.
bool HttpReleaseWriter::ReleaseNumber(std::uint64_t& release, std::string& error) const {
    const std::string path = m_webRoot + "/" + kPointerPath;
    std::optional<std::uint64_t> previous;
    std::string text;
    // Kept apart from `previous` only to word the error: a file that is there but does not parse
    // is reported differently from none. An empty release.txt counts as none.
    const bool present = ExistingSize(path) != 0;
    if (present && platform::ReadFileUpTo(path, kMaxPointerSize, text)) {
        if (const PointerParse parsed = ParseReleasePointer(text); parsed.pointer) previous = parsed.pointer->release;
    }
    if (m_settings.release.release) {
        release = *m_settings.release.release;
        if (previous && release <= *previous) {
            error = "--release " + std::to_string(release) + " is not above the web root's current release " +
                    std::to_string(*previous) + ": launchers that have it would refuse the new one";
            return false;
        }
        return true;
    }
    // Starting again at 1 would be a guess: launchers remember the highest number they accepted
    // and would refuse a lower one.
    if (!previous) {
        error = (present ? path + " is not a release pointer" : "no release in " + m_webRoot + " to follow") +
                ": give the release number with --release N (above any release launchers have accepted)";
        return false;
    }
    release = *previous + 1;
    return true;
}

bool HttpReleaseWriter::CollectFiles(std::vector<SourceFile>& files, std::string& error) const {
    std::uint64_t skipped = 0;
    if (!Walk(m_settings.release.root, files, skipped)) {
        error = "cannot open the folder " + m_settings.release.root.string();
        return false;
    }
    // One unpublishable entry stops the whole run, so that a release never silently lacks a file
    // the folder has.
    if (skipped != 0) {
        error = std::to_string(skipped) + " files or folders cannot be published (each named above): rename or " +
                "remove them";
        return false;
    }
    // The signed manifest belongs to the other protocol; this release has its own pointer.
    std::erase_if(files, [](const SourceFile& file) {
        return file.wirePath == kManifestPath || file.wirePath == kManifestSignaturePath;
    });
    // Sorting makes the order of files in the index, and of new chunks in the packs, independent
    // of the order in which the folder was walked.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.wirePath < b.wirePath; });
    ServerPathSet folded;
    std::string refused;
    // Every refused name is gathered before failing, so one run shows all that must be renamed.
    // Names that differ only in letter case would be one file on a case-insensitive file system;
    // the later of the two in sorted order is the one reported.
    for (const SourceFile& file : files) {
        PathField path;
        if (!SetPath(path, file.wirePath) || !IsSafeServerPath(path)) {
            refused += "\n  " + file.diskPath +
                       ": launchers refuse the name (a device name like CON or NUL, a trailing dot or space, a colon, "
                       "a control character)";
        } else if (!folded.Insert(path)) {
            refused += "\n  " + file.diskPath + ": equal to another file's name but for letter case";
        }
    }
    if (!refused.empty()) {
        error = "files whose names launchers would refuse:" + refused;
        return false;
    }
    return true;
}

bool HttpReleaseWriter::AddFile(const SourceFile& source, IndexedFile& file, ChunkPacker& packer,
                                HttpReleaseSummary& summary, std::string& error) {
    SetPath(file.path, source.wirePath);  // checked by CollectFiles
    std::shared_ptr<const platform::MappedFile> mapped;
    std::span<const std::uint8_t> bytes;
    // An empty file is not mapped, as a mapping of no bytes cannot be made. It keeps the empty
    // span, so its size is 0 and its SHA-256 is that of no bytes.
    if (source.size != 0) {
        mapped = platform::MappedFile::Open(source.diskPath);
        if (!mapped) {
            error = "cannot read " + source.diskPath;
            return false;
        }
        bytes = mapped->Bytes();
    }
    // The size is tested first, so a file over the limit is not read just to be refused. The limit
    // also keeps the 32-bit chunk sizes in NameChunks from overflowing.
    if (bytes.size() > kMaxIndexedFileSize || !Sha256Of(bytes, file.sha256)) {
        error = "cannot publish " + source.diskPath + " (larger than 2 GiB, or the hash failed)";
        return false;
    }
    // Taken from the mapped bytes rather than from the walk, so the size matches what is hashed
    // and cut even if the file changed in between.
    file.size = bytes.size();
    summary.bytes += file.size;
    // value() throws when the average has no parameters. The command line checks this, but a
    // default HttpReleaseSettings holds 0, so other code that fills one must set a valid average.
    const ChunkerParams params = ChunkerParamsForAverage(m_settings.averageChunk).value();
    const std::vector<std::uint64_t> ends = ChunkEnds(bytes, params);
    // Naming comes first, because the packer finds chunks by the digest and size it sets. The
    // mapping is handed over too: chunks may wait for their batch long after this method returns,
    // and their spans point into it.
    return NameChunks(bytes, ends, file, error) && packer.Add(mapped, bytes, ends, file.chunks, error);
}

bool HttpReleaseWriter::NameChunks(std::span<const std::uint8_t> bytes, const std::vector<std::uint64_t>& ends,
                                   IndexedFile& file, std::string& error) const {
    // Both vectors get their full length before the threads start, so each call writes only its
    // own elements and no lock is needed.
    file.chunks.resize(ends.size());
    // The file's byte sum (what the server's list gives for it) is taken chunk
    // by chunk while each is read for its hash: sums modulo 2^32 add up in any order.
    std::vector<std::uint32_t> chunkSums(ends.size());
    const bool hashed = ParallelFor(ends.size(), m_threads, [&](std::size_t i) {
        const std::span<const std::uint8_t> chunk = ChunkAt(bytes, ends, i);
        file.chunks[i].size = static_cast<std::uint32_t>(chunk.size());
        chunkSums[i] = AddBytes(0, chunk.data(), chunk.size());
        return Sha256Of(chunk, file.chunks[i].sha256);
    });
    if (!hashed) {
        error = "the hash failed";
        return false;
    }
    // The uint32_t start value makes the sum wrap as the byte sum must: chunk sums 0xFFFFFFF0 and
    // 0x20 give 0x10.
    file.byteSum = std::accumulate(chunkSums.begin(), chunkSums.end(), std::uint32_t{0});
    return true;
}

bool HttpReleaseWriter::WriteIndex(const ReleaseIndex& index, HttpReleaseSummary& summary, std::string& error) {
    const auto text = WriteReleaseIndex(index);
    if (!text) {
        error = "the index cannot be written (more than " + std::to_string(kMaxIndexSize) + " bytes)";
        return false;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    // The digest is of the plain text, not of the compressed form, so a launcher checks it after
    // unpacking. Both file names derive from it, and the name of the .zst therefore stays the same
    // at any --level.
    if (!Sha256Of(bytes, summary.pointer.index)) {
        error = "the hash failed";
        return false;
    }
    summary.pointer.indexSize = text->size();
    summary.indexPath = IndexPath(summary.pointer.index);
    // What launchers fetch: the index in the chunks' stored form.
    std::optional<std::vector<std::uint8_t>> stored = EncodeChunk(bytes, m_settings.level);
    if (!stored) {
        error = "the index cannot be compressed";
        return false;
    }
    // Kept beyond this method even when the files below are already in place, since PublishPointer
    // writes the same bytes as release.idx.zst.
    m_storedIndex = std::move(*stored);
    summary.indexStored = m_storedIndex.size();
    const std::string storedPath = StoredIndexPath(summary.pointer.index);
    // The same files again: nothing to write.
    if (ExistingSize(m_webRoot + "/" + summary.indexPath) == text->size() &&
        ExistingSize(m_webRoot + "/" + storedPath) == m_storedIndex.size())
        return true;
    // Reached when either file is missing or of another size, for instance the .zst after a change
    // of --level; both are then written.
    if (!WriteWholeFile(m_webRoot, summary.indexPath, bytes) || !WriteWholeFile(m_webRoot, storedPath, m_storedIndex)) {
        error = "cannot write " + m_webRoot + "/" + summary.indexPath + " and its .zst";
        return false;
    }
    return true;
}

bool HttpReleaseWriter::PublishPointer(HttpReleaseSummary& summary, std::string& error) const {
    // This one text is both signed and written as release.txt; a signature covers exact bytes, so
    // the two uses must not differ.
    const auto text = WriteReleasePointer(summary.pointer);
    if (!text) {
        error = "the release pointer cannot be written (expiry beyond the year 9999)";
        return false;
    }
    // Every pack and the index, names included, are on disk before the pointer names them.
    if (!platform::SyncFileSystemOf(m_webRoot.c_str())) {
        error = "cannot flush " + m_webRoot + " to disk";
        return false;
    }
    // Receives the outcome of the removal below, which is not examined: having no old signature to
    // remove is the normal case for a new web root.
    std::error_code ec;
    if (!m_settings.signKey.empty()) {
        // Signing comes before the other writes because it can fail, for example on a wrong
        // password. When minisign fails, the old pointer, its signature and the copy of its index
        // are all still in place.
        if (!SignPointer(*text, error)) return false;
        summary.signedNow = true;
    } else {
        // The old signature does not fit the new pointer: signed launchers wait for the new one.
        fs::remove(m_webRoot + "/" + kPointerSignaturePath, ec);
    }
    // The copy of the index goes just before the pointer that names it: a
    // launcher that reads the two between the renames sees them differ and
    // fetches the index the pointer names.
    if (!WriteWholeFile(m_webRoot, kCurrentIndexPath, m_storedIndex)) {
        error = "cannot write " + m_webRoot + "/" + kCurrentIndexPath;
        return false;
    }
    // Replacing this file is what makes the release current, so it comes last; until then
    // launchers read the old pointer, whose packs and index this method leaves alone.
    if (!WriteWholeFile(m_webRoot, kPointerPath, *text)) {
        error = "cannot write " + m_webRoot + "/" + kPointerPath;
        return false;
    }
    return true;
}

// Signs a copy under another name, so that release.txt stays unchanged while minisign waits for
// the password. `pointerText` must come from WriteReleasePointer, as the parse below is used
// without checking that it succeeded.
bool HttpReleaseWriter::SignPointer(const std::string& pointerText, std::string& error) const {
    const std::string next = m_webRoot + "/" + kNextPointerPath;
    const std::string nextSignature = next + ".minisig";
    std::error_code ec;
    // Removes what a killed run may have left, so that a signature found afterwards was made by
    // this one.
    fs::remove(nextSignature, ec);
    if (!WriteWholeFile(m_webRoot, kNextPointerPath, pointerText)) {
        error = "cannot write " + next;
        return false;
    }
    const std::string comment = "zarn release " + std::to_string(ParseReleasePointer(pointerText).pointer->release);
    // -x puts the signature under the temporary name, and -t sets minisign's trusted comment,
    // which the signature covers too.
    const int status = platform::RunProgramToEnd(
        "minisign", {"-S", "-s", m_settings.signKey.string(), "-m", next, "-x", nextSignature, "-t", comment});
    std::string signature;
    // A non-zero status skips the reading, so a partial file is not taken for a signature.
    const bool read = status == 0 && platform::ReadFileUpTo(nextSignature, 16 * 1024, signature);
    // Both temporary files go before the result is tested, so neither success nor failure leaves
    // them in the web root.
    fs::remove(next, ec);
    fs::remove(nextSignature, ec);
    if (!read) {
        error = "minisign could not sign the release pointer with " + m_settings.signKey.string() +
                (status < 0 ? " (is minisign installed?)" : " (exit status " + std::to_string(status) + ")");
        return false;
    }
    // The signature goes first: a launcher reading between the two renames sees
    // the old pointer with the new signature, refuses it as not signed and
    // reads both again on its next run.
    if (!WriteWholeFile(m_webRoot, kPointerSignaturePath, signature)) {
        error = "cannot write " + m_webRoot + "/" + kPointerSignaturePath;
        return false;
    }
    return true;
}

// Returns 2 for bad arguments (with the usage on stderr), 1 when the release could not be written,
// and 0 for success or --help.
int RunHttpReleaseCommand(const std::vector<std::string>& args) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    HttpReleaseSettings settings;
    bool help = false;
    std::string error;
    if (!ParseHttpReleaseArgs(args, now, settings, help, error)) {
        std::fprintf(stderr, "zarn-update-server http-release: %s\n\n%s", error.c_str(), HttpReleaseUsage().c_str());
        return 2;
    }
    if (help) {
        std::fputs(HttpReleaseUsage().c_str(), stdout);
        return 0;
    }
    // The writer gets its own copy, so `settings` is still whole for the messages below.
    HttpReleaseWriter writer(settings);
    HttpReleaseSummary summary;
    if (!writer.Write(summary, error)) {
        std::fprintf(stderr, "zarn-update-server http-release: %s\n", error.c_str());
        return 1;
    }
    const std::string webRoot = settings.webRoot.string();
    std::printf("wrote release %llu into %s: %zu files, %s; expires %s\n",
                static_cast<unsigned long long>(summary.pointer.release), webRoot.c_str(), summary.files,
                Mebibytes(summary.bytes).c_str(), FormatUtcTime(summary.pointer.expires).value_or("?").c_str());
    if (summary.missingPacks == 1)
        std::printf("1 pack of the previous release is missing or not of its size: its chunks are stored again\n");
    if (summary.missingPacks > 1)
        std::printf("%zu packs of the previous release are missing or not of their size: their chunks are stored "
                    "again\n",
                    summary.missingPacks);
    // Counts distinct chunks: one that several files share, or that repeats within a file, is
    // counted once, as either new or already there.
    std::printf("chunks: %zu new (%s written in %s), %zu already there (%s in %s)\n", summary.written.chunks,
                Mebibytes(summary.written.stored).c_str(), Counted(summary.written.packs, "new pack").c_str(),
                summary.reused.chunks, Mebibytes(summary.reused.stored).c_str(),
                Counted(summary.reused.packs, "pack").c_str());
    std::printf("index: %s (%llu bytes; %llu as launchers fetch it, .zst)\n", summary.indexPath.c_str(),
                static_cast<unsigned long long>(summary.pointer.indexSize),
                static_cast<unsigned long long>(summary.indexStored));
    PrintDownloads(summary);
    if (summary.signedNow) {
        std::printf("signed: %s/%s\n", webRoot.c_str(), kPointerSignaturePath);
    } else {
        // Without -x, minisign writes its output beside the file with ".minisig" added, which is
        // the name launchers look for.
        std::printf("not signed yet; sign it where the secret key is (writes %s beside it):\n", kPointerSignaturePath);
        std::printf("  minisign -S -s KEY -m %s/%s\n", webRoot.c_str(), kPointerPath);
    }
    return 0;
}

}  // namespace zarn::server
