// zarn::Sha256 as the installer feeds it: a large download in 256 KiB pieces
// (the reader's block), and many small files, where setting up and finishing
// each digest weighs as much as the hashing itself.
#include "files/Sha256.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kPiece = 256 * 1024;

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    return data;
}

// One digest over `total` bytes, fed from a cache-resident piece so that the
// figure is the hash's, not the memory's.
void BM_Sha256Stream(benchmark::State& state) {
    const auto total = static_cast<std::size_t>(state.range(0));
    const auto piece = RandomBytes(kPiece);
    for (auto _ : state) {
        zarn::Sha256 hash;
        for (std::size_t done = 0; done < total; done += kPiece) hash.Add(piece.data(), std::min(kPiece, total - done));
        benchmark::DoNotOptimize(hash.Finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// One whole digest per small file.
void BM_Sha256SmallFiles(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        zarn::Sha256 hash;
        hash.Add(data.data(), data.size());
        benchmark::DoNotOptimize(hash.Finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Sha256Stream)->Arg(256 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256SmallFiles)->Arg(0)->Arg(4096);
BENCHMARK_MAIN();
