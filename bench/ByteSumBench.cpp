// AddBytes against the plain byte loop it replaces, on cache-resident blocks.
#include "files/ByteSum.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    return data;
}

// Kept out of line so the compiler treats it like any plain loop in a caller.
[[gnu::noinline]] std::uint32_t PlainLoop(std::uint32_t sum, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    return sum;
}

void BM_AddBytes(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::uint32_t sum = 0;
    for (auto _ : state) {
        sum = zarn::AddBytes(sum, data.data(), data.size());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainLoop(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    std::uint32_t sum = 0;
    for (auto _ : state) {
        sum = PlainLoop(sum, data.data(), data.size());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_AddBytes)->Arg(4096)->Arg(256 * 1024);
BENCHMARK(BM_PlainLoop)->Arg(4096)->Arg(256 * 1024);
BENCHMARK_MAIN();
