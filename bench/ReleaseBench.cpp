// zarn-release-bench DIR: the figures behind the HTTP release's choices, for the
// game folder DIR (scripts/bench-release makes one):
//   1. SHA-256 speed: libsodium (the launcher's, every platform) against OpenSSL
//      (the publisher's; it uses the CPU's SHA instructions where there are any).
//   2. Per average chunk size (64 KiB, 256 KiB, 1 MiB): what an update costs a
//      launcher that has the previous release (bytes in new chunks, requests,
//      the index it fetches every time), for a few small files changed, 64 KiB
//      inserted into the middle of a 100 MiB file, 10 KiB changed in place.
//      The publisher appends a release's new chunks back to back to a new pack,
//      so a launcher fetches them in requests of up to kMaxRangeBytes each.
//   3. Per zstd level: the release's size against the bzip2 files the TCP
//      server sends for the same folder, and the CPU time to compress it.
#include <openssl/evp.h>
#include <sodium.h>
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "release/ChunkCodec.h"
#include "release/ChunkEncoder.h"
#include "release/ContentChunker.h"
#include "release/PackRanges.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

// Processor time used by the process, so the figures leave out time spent waiting. Only the
// difference between two calls means anything.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

Digest OpenSslSha256(std::span<const std::uint8_t> bytes) {
    Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// Has the same signature as OpenSslSha256, so that HashSpeed can run both through one function
// pointer type.
Digest SodiumSha256(std::span<const std::uint8_t> bytes) {
    Digest digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

// Reads every regular file below the folder into memory. The paths are sorted because directory
// iteration has no fixed order; after that a file is known only by its index, and the same folder
// gives the same indices on each run.
std::vector<Bytes> ReadFolder(const fs::path& folder) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<Bytes> files;
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The buffer has bzip2's documented worst case, the input plus 1% plus 600 bytes: 1,000,000 bytes
// get 1,010,600. `size` goes in as the capacity and comes back as the compressed length.
std::uint64_t Bzip2Size(const Bytes& plain) {
    unsigned int size = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
    std::vector<char> out(size);
    BZ2_bzBuffToBuffCompress(out.data(), &size, reinterpret_cast<char*>(const_cast<std::uint8_t*>(plain.data())),
                             static_cast<unsigned int>(plain.size()), 9, 0, 0);
    return size;
}

// One file cut up: digests[i] belongs to chunks[i]. The chunks are views into the file's bytes, so
// that buffer must outlive them and must not be resized.
struct Chunked {
    std::vector<std::span<const std::uint8_t>> chunks;
    std::vector<Digest> digests;
};

// The chunker returns end offsets only, and each chunk starts where the one before it ended: ends
// 100 and 250 give the ranges 0 to 100 and 100 to 250.
Chunked Chunk(const Bytes& file, const zarn::ChunkerParams& params) {
    Chunked result;
    std::uint64_t start = 0;
    for (const std::uint64_t end : zarn::ChunkEnds(file, params)) {
        result.chunks.push_back(std::span(file).subspan(start, end - start));
        result.digests.push_back(OpenSslSha256(result.chunks.back()));
        start = end;
    }
    return result;
}

void HashSpeed() {
    Bytes buffer(256u << 20);
    // Writing the whole buffer first also brings its pages into memory, so the first hash timed
    // doesn't pay for that.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    std::printf("1. SHA-256 of 256 MiB in memory, one core (whole buffer / 256 KiB pieces):\n");
    for (const auto& [name, hash] :
         {std::pair{"libsodium crypto_hash_sha256", &SodiumSha256}, std::pair{"OpenSSL EVP_sha256", &OpenSslSha256}}) {
        const double start = CpuSeconds();
        hash(buffer);
        const double whole = CpuSeconds() - start;
        const double piecesStart = CpuSeconds();
        // The piece size divides the buffer evenly into 1024 pieces, so the last subspan ends
        // exactly at the buffer's end.
        for (std::size_t at = 0; at < buffer.size(); at += 256 << 10) hash(std::span(buffer).subspan(at, 256 << 10));
        const double pieces = CpuSeconds() - piecesStart;
        // MB/s counts millions of bytes, while s/GiB is binary: 256 MiB is a quarter of a GiB,
        // hence the factor 4. At 0.5 s for the buffer this prints 537 MB/s and 2.00 s/GiB.
        std::printf("   %-30s %7.0f MB/s  %5.2f s/GiB   (pieces: %7.0f MB/s)\n", name, buffer.size() / whole / 1e6,
                    whole * 4, buffer.size() / pieces / 1e6);
    }
}

// A change to the release: the files it replaces (by index in `files`, or
// appended when the index is past the end) and their new content.
struct Scenario {
    const char* name;
    std::map<std::size_t, Bytes> changed;
};

void PatchTable(const std::vector<Bytes>& files, const Bytes& big) {
    std::vector<Bytes> release = files;
    release.push_back(big);  // the 100 MiB file is part of the release
    const std::size_t bigIndex = release.size() - 1;

    std::vector<Scenario> scenarios;
    Scenario small{"5 small files changed (100 B each)", {}};
    for (std::size_t i = 0, picked = 0; i < files.size() && picked < 5; ++i) {
        if (files[i].size() < 1024 || files[i].size() > 64 * 1024) continue;
        Bytes changed = files[i];
        for (std::size_t k = 0; k < 100; ++k) changed[changed.size() / 2 + k] ^= 0x5a;
        small.changed[i] = std::move(changed);
        ++picked;
    }
    scenarios.push_back(std::move(small));
    Bytes inserted = big;
    Bytes extra(64 * 1024);
    for (std::size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<std::uint8_t>(i * 7 + 3);
    inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(big.size() / 2), extra.begin(), extra.end());
    scenarios.push_back({"64 KiB inserted mid 100 MiB file", {{bigIndex, inserted}}});
    Bytes inPlace = big;
    for (std::size_t k = 0; k < 10 * 1024; ++k) inPlace[big.size() / 3 + k] ^= 0xa5;
    scenarios.push_back({"10 KiB changed in place", {{bigIndex, inPlace}}});

    std::printf("\n2. Update cost per average chunk size (min avg/4, max avg*4; new chunks at zstd %d):\n",
                zarn::kDefaultChunkLevel);
    std::printf("   %-36s %8s %12s %10s %10s %12s %14s\n", "scenario", "average", "new chunks", "requests", "plain KiB",
                "stored KiB", "index KiB");
    for (const std::uint32_t average : {64u << 10, 256u << 10, 1u << 20}) {
        const auto params = zarn::ChunkerParamsForAverage(average).value();
        std::set<Digest> before;
        std::uint64_t chunkCount = 0;
        for (const Bytes& file : release) {
            const Chunked chunked = Chunk(file, params);
            before.insert(chunked.digests.begin(), chunked.digests.end());
            chunkCount += chunked.digests.size();
        }
        // Index: a file line of ~110 bytes per file and ~100 per chunk.
        const double indexKiB = (release.size() * 110.0 + chunkCount * 100.0) / 1024;
        for (const Scenario& scenario : scenarios) {
            std::set<Digest> fresh;
            std::vector<zarn::IndexedChunk> newPack;  // the new chunks' places, one after another
            std::uint64_t plain = 0;
            std::uint64_t stored = 0;
            for (const auto& [index, content] : scenario.changed) {
                const Chunked chunked = Chunk(content, params);
                for (std::size_t i = 0; i < chunked.chunks.size(); ++i) {
                    if (before.contains(chunked.digests[i]) || !fresh.insert(chunked.digests[i]).second) continue;
                    plain += chunked.chunks[i].size();
                    const auto size = static_cast<std::uint32_t>(
                        zarn::EncodeChunk(chunked.chunks[i], zarn::kDefaultChunkLevel)->size());
                    newPack.push_back({{}, static_cast<std::uint32_t>(chunked.chunks[i].size()), size, 0, stored});
                    stored += size;
                }
            }
            std::printf("   %-36s %5u KiB %12zu %10zu %10.0f %12.0f %14.0f\n", scenario.name, average >> 10,
                        fresh.size(), zarn::PackRanges(newPack).size(), plain / 1024.0, stored / 1024.0, indexKiB);
        }
    }
    std::uint64_t tcpSmall = 0;
    for (const auto& [index, content] : scenarios[0].changed) tcpSmall += Bzip2Size(content);
    std::printf("   (the TCP protocol sends whole files in bzip2: %.0f KiB for the small files, %.0f KiB for the\n"
                "    100 MiB file, one request per file)\n",
                tcpSmall / 1024.0, Bzip2Size(big) / 1024.0);
}

// Compares the stored size of the distinct chunks with bzip2 over whole files. `plain` counts
// every file in full, so content that repeats lowers the stored size but not the GiB and MB that
// the speeds are based on.
void LevelTable(const std::vector<Bytes>& files, const std::vector<std::uint32_t>& averages,
                const std::vector<int>& levels) {
    std::uint64_t plain = 0;
    std::uint64_t bzip2 = 0;
    const double bzStart = CpuSeconds();
    for (const Bytes& file : files) {
        plain += file.size();
        // An empty file counts as nothing, since a bzip2 stream without content would still have a
        // header and a trailer.
        bzip2 += file.empty() ? 0 : Bzip2Size(file);
    }
    const double bzSeconds = CpuSeconds() - bzStart;
    std::printf("\n3. Release size per zstd level and average chunk, against bzip2 -9 per file (the TCP server's\n"
                "   cache): %.1f MiB plain, bzip2 %.1f MiB (%.1f s CPU)\n",
                plain / 1048576.0, bzip2 / 1048576.0, bzSeconds);
    std::printf("   %8s %6s %12s %10s %12s %14s %14s\n", "average", "level", "stored MiB", "vs bzip2", "CPU s",
                "CPU s/GiB", "decode MB/s");
    for (const std::uint32_t average : averages) {
        const auto params = zarn::ChunkerParamsForAverage(average).value();
        std::vector<std::span<const std::uint8_t>> unique;
        std::set<Digest> seen;
        for (const Bytes& file : files) {
            const Chunked chunked = Chunk(file, params);
            // Keeps the first chunk of each digest. The views stay valid after `chunked` is gone
            // because they point into `files`.
            for (std::size_t i = 0; i < chunked.chunks.size(); ++i)
                if (seen.insert(chunked.digests[i]).second) unique.push_back(chunked.chunks[i]);
        }
        for (const int level : levels) {
            std::uint64_t stored = 0;
            std::vector<Bytes> encoded;
            const double start = CpuSeconds();
            for (const auto chunk : unique) encoded.push_back(*zarn::EncodeChunk(chunk, level));
            const double seconds = CpuSeconds() - start;
            // Summed after the clock has been read, so the encoding time covers compression and
            // storing the results, not this loop.
            for (const Bytes& chunk : encoded) stored += chunk.size();
            const double decodeStart = CpuSeconds();
            // encoded[i] was made from unique[i], so the plain size passed to the decoder comes
            // from the same index.
            for (std::size_t i = 0; i < unique.size(); ++i)
                zarn::DecodeChunk(encoded[i], static_cast<std::uint32_t>(unique[i].size()));
            const double decode = CpuSeconds() - decodeStart;
            // The comparison is a signed difference: 90 MiB stored against 100 MiB of bzip2 prints
            // -10.0%.
            std::printf("   %5u KiB %6d %12.1f %+9.1f%% %12.1f %14.1f %14.0f\n", average >> 10, level,
                        stored / 1048576.0, (static_cast<double>(stored) / bzip2 - 1) * 100, seconds,
                        seconds / (plain / 1073741824.0), plain / decode / 1e6);
            // A high level can run for a long time; flushing shows each row as it is finished,
            // even through a pipe.
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // libsodium has to be initialised before its hash is used. sodium_init returns a negative
    // value only on failure, as 1 means that it was already done.
    if (argc < 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: zarn-release-bench DIR [LEVEL...]\n");
        return 2;
    }
    std::vector<int> levels;
    for (int i = 2; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
    // The list must not stay empty, because the last call below takes its final element.
    if (levels.empty()) levels = {3, 9, 15, 19};
    const std::vector<Bytes> files = ReadFolder(argv[1]);
    // The 100 MiB file: the folder's files one after another, as a game's archive holds them.
    Bytes big;
    while (big.size() < (100u << 20))
        for (const Bytes& file : files) big.insert(big.end(), file.begin(), file.end());
    // The loop appends whole rounds of the folder, so it overshoots: a 30 MiB folder goes in four
    // times, and the 120 MiB are cut to 100.
    big.resize(100u << 20);

    HashSpeed();
    PatchTable(files, big);
    LevelTable(files, {256u << 10}, levels);
    // The other two chunk sizes run at the last level given only, which saves a full table for
    // each.
    LevelTable(files, {64u << 10, 1u << 20}, {levels.back()});
    return 0;
}
