/*
 * Turns a source file into a bzip2 file named by the hash of its uncompressed bytes. Store reads
 * the source once, gives each piece to both the digest and the compressor, and writes under a
 * temporary name, because the final name is known only after the last byte is hashed. Prepare
 * deletes whatever carries the temporary prefix, so it must not run while a Store is writing to
 * the same folder. RemoveAllBut passes over temporary files, as their names do not end in ".bz2".
 */
#include "server/CompressionCache.h"

#include <bzlib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "platform/FileSync.h"
#include "platform/InputFile.h"

namespace zarn::server {
namespace {

constexpr std::size_t kReadSize = 1 << 20;
constexpr std::size_t kPackedSize = 1 << 18;
constexpr int kBlockSize100k = 9;
constexpr std::string_view kTempPrefix = ".tmp-";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Unique among this process's threads; the random part keeps names apart from
// leftovers of an earlier run.
std::string TempName() {
    // Drawn once per process, while the atomic counter changes with each call: with 81 drawn, the
    // names run ".tmp-81-0", ".tmp-81-1" and so on, even across threads.
    static const std::uint64_t processPart = std::random_device{}();
    static std::atomic<std::uint64_t> counter{0};
    return std::string(kTempPrefix) + std::to_string(processPart) + "-" + std::to_string(counter++);
}

// Compresses everything InputFile yields into `out`; feeds `digest` with the same bytes.
StoreResult Compress(platform::InputFile& input, std::FILE* out, ContentDigest& digest, std::stop_token stop) {
    // Zeroed because bzlib reads the allocator fields in its init call, and null there selects its
    // own malloc and free.
    bz_stream stream{};
    if (BZ2_bzCompressInit(&stream, kBlockSize100k, 0, 0) != BZ_OK) return StoreResult::CompressorFailed;
    // Uninitialised: a small file touches only the pages it fills.
    const auto in = std::make_unique_for_overwrite<char[]>(kReadSize);
    const auto packed = std::make_unique_for_overwrite<char[]>(kPackedSize);
    StoreResult result = StoreResult::Stored;
    bool finished = false;
    while (!finished && result == StoreResult::Stored) {
        if (stop.stop_requested()) {
            result = StoreResult::Cancelled;
            break;
        }
        const std::size_t got = input.Read(in.get(), kReadSize);
        if (!digest.Add(reinterpret_cast<const std::uint8_t*>(in.get()), got)) {
            result = StoreResult::CompressorFailed;
            break;
        }
        // A read shorter than the buffer is taken as the end of the input. A file of exactly
        // 1048576 bytes gives one full read with BZ_RUN and then a read of 0 bytes with BZ_FINISH;
        // an empty file goes to BZ_FINISH at once.
        const int action = got < kReadSize ? BZ_FINISH : BZ_RUN;
        stream.next_in = in.get();
        stream.avail_in = static_cast<unsigned>(got);
        // One piece of input may fill the output buffer several times, so each pass empties it to
        // the file and offers it again.
        for (;;) {
            stream.next_out = packed.get();
            stream.avail_out = static_cast<unsigned>(kPackedSize);
            const int status = BZ2_bzCompress(&stream, action);
            const std::size_t produced = kPackedSize - stream.avail_out;
            if (produced != 0 && std::fwrite(packed.get(), 1, produced, out) != produced) {
                result = StoreResult::CacheUnwritable;
                break;
            }
            if (status == BZ_STREAM_END) {
                finished = true;
                break;
            }
            if (status != BZ_RUN_OK && status != BZ_FINISH_OK) {
                result = StoreResult::CompressorFailed;
                break;
            }
            // With BZ_RUN the piece is done once its input is consumed, and the compressor may
            // still hold output for later calls. With BZ_FINISH the loop must go on until
            // BZ_STREAM_END, or the tail of the stream would be lost.
            if (action == BZ_RUN && stream.avail_in == 0) break;
        }
    }
    BZ2_bzCompressEnd(&stream);
    return result;
}

}  // namespace

const char* StoreResultName(StoreResult result) {
    switch (result) {
        case StoreResult::Stored: return "stored";
        case StoreResult::SourceUnreadable: return "cannot open the file";
        case StoreResult::CacheUnwritable: return "cannot write to the cache folder";
        case StoreResult::CompressorFailed: return "compression failed";
        case StoreResult::Cancelled: return "cancelled";
    }
    return "unknown";
}

CompressionCache::CompressionCache(std::filesystem::path folder) : m_folder(std::move(folder)) {}

bool CompressionCache::Prepare(std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec || !std::filesystem::is_directory(m_folder, ec)) {
        error = "cannot create the cache folder " + m_folder.string() + ": " + ec.message();
        return false;
    }
    for (auto it = std::filesystem::directory_iterator(m_folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(kTempPrefix)) {
            // A separate error code, since the loop condition tests ec and one file that cannot be
            // deleted must not end the walk.
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
    if (ec) {
        error = "cannot list the cache folder " + m_folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

std::optional<CachedFile> CompressionCache::Find(const Sha256& digest) const {
    const std::filesystem::path path = m_folder / EntryName(digest);
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link under an entry's name counts as no
    // entry.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0) return std::nullopt;  // an empty file is never a bzip2 stream
    return CachedFile{path.string(), size};
}

StoreResult CompressionCache::Store(const std::string& source, std::stop_token stop, ContentFacts& facts,
                                    CachedFile& file) const {
    platform::InputFile input;
    if (!input.Open(source)) return StoreResult::SourceUnreadable;
    const std::filesystem::path temp = m_folder / TempName();
    StoreResult result = StoreResult::Stored;
    {
        FilePtr out(std::fopen(temp.c_str(), "wb"));
        if (!out) return StoreResult::CacheUnwritable;
        ContentDigest digest;
        result = Compress(input, out.get(), digest, stop);
        // Finish fills in facts.sha256, from which the entry's name is built below.
        if (result == StoreResult::Stored && !digest.Finish(facts)) result = StoreResult::CompressorFailed;
        // On disk before the rename: the name promises the whole content.
        if (result == StoreResult::Stored && !platform::SyncToDisk(out.get())) result = StoreResult::CacheUnwritable;
        // release() gives up ownership so that FilePtr does not close the file twice. The result
        // of fclose is checked because closing can still report a failed write; an earlier failure
        // keeps its own code.
        if (std::fclose(out.release()) != 0 && result == StoreResult::Stored) result = StoreResult::CacheUnwritable;
    }
    std::error_code ec;
    if (result == StoreResult::Stored) {
        const std::filesystem::path final = m_folder / EntryName(facts.sha256);
        // The rename stays within one folder and replaces an existing entry, so two threads
        // storing the same content each succeed and leave one file.
        file.packedSize = std::filesystem::file_size(temp, ec);
        if (!ec) std::filesystem::rename(temp, final, ec);
        if (ec) result = StoreResult::CacheUnwritable;
        file.path = final.string();
    }
    // Failures after the temporary file was opened, cancellation included, come through here, so
    // the partial file does not stay behind.
    if (result != StoreResult::Stored) std::filesystem::remove(temp, ec);
    return result;
}

std::size_t CompressionCache::RemoveAllBut(const std::set<std::string>& keep) const {
    std::size_t removed = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(m_folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names this cache makes: 64 hex digits and ".bz2".
        if (name.size() != 68 || !name.ends_with(".bz2") || keep.contains(name)) continue;
        std::error_code ignored;
        if (std::filesystem::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

}  // namespace zarn::server
