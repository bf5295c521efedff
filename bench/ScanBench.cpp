// Times the local file inventory over a generated game folder of about 1 GiB
// (1,000 files of 1 MiB and 10,000 small files) with a warm page cache, next
// to `cat` of the same files and a naive 4096-byte fread loop; then the
// launcher's inventory with its state file: a start with nothing changed, and
// --verify (every file read, the state written anew).
//
// Usage: ScanBench [folder]   (default /tmp/zarn-scan-bench; reused when complete)
// Only files inside that folder are written; nothing is ever deleted.
#include "files/FileRecord.h"
#include "files/ScanLocalFiles.h"
#include "files/LocalInventory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBigFiles = 1000;
constexpr std::size_t kBigSize = 1024 * 1024;
constexpr int kSmallFolders = 100;
constexpr int kSmallPerFolder = 100;
constexpr int kRepeats = 3;
// The presence of this file alone decides whether Generate writes anything. A change to the counts
// or sizes above therefore needs a new marker name, or an older folder would be reused with files
// that no longer fit SizeOf.
constexpr const char* kMarker = ".complete-v1";

// A file's position in the list is its identity: SizeOf and the filler seed are both derived from
// the index, so the order must stay as Layout builds it.
struct Tree {
    std::vector<std::string> files;  // relative to the bench folder
    std::uint64_t bytes = 0;
};

// The state must not be zero: shifts and xors of zero give zero, and the filler would be all
// zeros.
std::uint64_t Next(std::uint64_t& state) {  // xorshift64: fast filler, not for security
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void WriteFile(const fs::path& path, std::size_t size, std::uint64_t seed) {
    // One word more than size / 8 covers the tail: a size of 1 gets one word, of which one byte is
    // written, and a size of 8 gets two.
    std::vector<std::uint64_t> words(size / 8 + 1);
    // The + 1 matters for seed 0, the first file: the product is 0 there and the generator starts
    // from 1.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& word : words) word = Next(state);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Big files come first, so indexes below kBigFiles are the 1 MiB ones and small file i of folder d
// has index 1000 + 100 * d + i. Big file 250 becomes Game/big/b02/f0250.bin.
Tree Layout() {
    Tree tree;
    char name[64];
    for (int i = 0; i < kBigFiles; ++i) {
        std::snprintf(name, sizeof name, "Game/big/b%02d/f%04d.bin", i / 100, i);
        tree.files.push_back(name);
    }
    for (int d = 0; d < kSmallFolders; ++d)
        for (int i = 0; i < kSmallPerFolder; ++i) {
            std::snprintf(name, sizeof name, "Game/small/s%02d/f%04d.dat", d, i);
            tree.files.push_back(name);
        }
    return tree;
}

std::size_t SizeOf(int index) {
    if (index < kBigFiles) return kBigSize;
    // The product is unsigned and wraps, which keeps the sizes scattered yet the same on each run.
    // Index 1000 leaves 7016 after the modulo, hence 7017 bytes. The + 1 rules out empty files.
    return 1 + static_cast<std::size_t>(index * 2654435761u % 8192);  // 1 B .. 8 KiB
}

// Adds to tree.bytes, so it is meant to be called once per tree. A reused folder still goes
// through the loop, because the throughput figures need the byte total.
void Generate(const fs::path& root, Tree& tree) {
    const bool complete = fs::exists(root / kMarker);
    if (!complete) std::printf("generating %zu files in %s ...\n", tree.files.size(), root.c_str());
    for (std::size_t i = 0; i < tree.files.size(); ++i) {
        const std::size_t size = SizeOf(static_cast<int>(i));
        tree.bytes += size;
        if (complete) continue;
        const fs::path path = root / tree.files[i];
        fs::create_directories(path.parent_path());
        WriteFile(path, size, i);
    }
    // Written last: a run that is interrupted leaves no marker, and the next one generates the
    // files again.
    if (!complete) std::ofstream(root / kMarker) << "generated\n";
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The folder name is relative, so main must have changed into the bench folder first. Memory for
// the records is reserved before the clock starts, and a wrong file count ends the program, since
// a rate computed from it would mean nothing.
double TimeScan(std::size_t expectedFiles) {
    std::vector<zarn::FileRecord> records;
    records.reserve(expectedFiles);
    const auto start = std::chrono::steady_clock::now();
    zarn::ScanLocalFiles(u"Game", records);
    const double seconds = Seconds(start);
    if (records.size() != expectedFiles) {
        std::fprintf(stderr, "scan found %zu files, expected %zu\n", records.size(), expectedFiles);
        std::exit(1);
    }
    return seconds;
}

// The report belongs to the caller and is passed to each call, so main reads it right after the
// call it asks about.
double TimeInventory(zarn::InventoryMode mode, std::size_t expectedFiles, zarn::InventoryReport& report) {
    std::vector<zarn::FileRecord> records;
    records.reserve(expectedFiles);
    const auto start = std::chrono::steady_clock::now();
    zarn::TakeInventory(u"Game", records, mode, ".", &report);
    const double seconds = Seconds(start);
    if (records.size() != expectedFiles) {
        std::fprintf(stderr, "inventory found %zu files, expected %zu\n", records.size(), expectedFiles);
        std::exit(1);
    }
    return seconds;
}

double TimeCat(const std::string& listFile) {
    // Names are separated by NUL to match -0, and the child inherits the current folder that they
    // are relative to. The time includes starting the shell, xargs and cat.
    const std::string command = "xargs -0 -a '" + listFile + "' cat > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cat failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

// What the launcher did before: fopen "rb", 4096-byte freads, one byte at a time.
double TimeNaive(const Tree& tree, std::uint32_t& total) {
    std::vector<unsigned char> buffer(4096);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : tree.files) {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (in == nullptr) std::exit(1);
        std::size_t got;
        std::uint32_t sum = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
            for (std::size_t i = 0; i < got; ++i) sum += buffer[i];
        std::fclose(in);
        // The sum reaches the printed checksum, so the compiler cannot drop the byte loop as
        // having no effect. Wrapping at 32 bits does no harm here.
        total += sum;
    }
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = fs::absolute(argc > 1 ? argv[1] : "/tmp/zarn-scan-bench");
    fs::create_directories(root);
    Tree tree = Layout();
    Generate(root, tree);
    // The scan, the inventory, cat and fopen all use relative paths from here on; root stays valid
    // because it was made absolute.
    fs::current_path(root);

    const std::string listFile = (root / "files.list").string();
    {
        // The inner scope closes and flushes the list before cat reads it. The list lies beside
        // Game, not in it, so the scan does not count it.
        std::ofstream list(listFile, std::ios::binary | std::ios::trunc);
        for (const auto& file : tree.files) list << file << '\0';
    }

    const double mib = static_cast<double>(tree.bytes) / (1024.0 * 1024.0);
    std::printf("tree: %zu files, %.1f MiB in %s\n", tree.files.size(), mib, root.c_str());
    TimeCat(listFile);  // warms the page cache
    std::uint32_t sink = 0;
    double scan = 1e9, cat = 1e9, naive = 1e9;
    for (int r = 0; r < kRepeats; ++r) {  // best of several, interleaved
        scan = std::min(scan, TimeScan(tree.files.size()));
        cat = std::min(cat, TimeCat(listFile));
        naive = std::min(naive, TimeNaive(tree, sink));
    }
    std::printf("(a) ScanLocalFiles       %8.0f MiB/s  (%.3f s)\n", mib / scan, scan);
    std::printf("(b) cat > /dev/null      %8.0f MiB/s  (%.3f s)\n", mib / cat, cat);
    std::printf("(c) fread 4096 + loop    %8.0f MiB/s  (%.3f s)\n", mib / naive, naive);
    // Both sides cover the same bytes, so the ratio of speeds is the inverse ratio of times: cat
    // in 0.45 s and the scan in 0.50 s give 0.90.
    std::printf("a/b = %.2f  (goal >= 0.80)   [checksum %u]\n", cat / scan, sink);

    // A state taken now vouches only for files older than the scan's clock
    // margin: a freshly generated tree must age a moment first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    zarn::InventoryReport report;
    double verify = 1e9, noop = 1e9;
    for (int r = 0; r < kRepeats; ++r) {
        // Verify has to come first in each round, because the no-change starts below rely on the
        // state it writes.
        verify = std::min(verify, TimeInventory(zarn::InventoryMode::Verify, tree.files.size(), report));
        if (!report.stateWritten) std::fprintf(stderr, "--verify wrote no state\n");
        for (int n = 0; n < 3; ++n) {
            noop = std::min(noop, TimeInventory(zarn::InventoryMode::Trusted, tree.files.size(), report));
            if (report.filesRead != 0) std::fprintf(stderr, "a no-op start read %zu files\n", report.filesRead);
        }
    }
    std::printf("(d) inventory --verify   %8.0f MiB/s  (%.3f s, every file read, state written)\n", mib / verify,
                verify);
    std::printf("(e) inventory, no change %8.4f s      (%zu files trusted from the state, none read)\n", noop,
                report.filesTrusted);
    // These two are ratios of times, unlike a/b: a d/a above 1 means that --verify took longer
    // than the plain scan.
    std::printf("a/e = %.0fx  (goal >= 20x faster than the full read)   d/a = %.2f  (--verify as the full read)\n",
                scan / noop, verify / scan);
    return 0;
}
