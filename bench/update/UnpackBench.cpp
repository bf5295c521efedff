// The unpacker alone, without the line or the server: one 32 MiB text-like
// file packed at level 9, unpacked by libbz2's sequential decoder and by the
// block pool with 1, 2, 4 and 8 threads. Run it under `taskset` to see what a
// pool of that size gains on that many cores.
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "files/ByteSum.h"
#include "update/ParallelBzip2.h"
#include "update/UnpackBzip2.h"

namespace {

constexpr std::size_t kPlainSize = 32 * 1024 * 1024;

// Words from a small vocabulary: packs about 4:1 and unpacks at bzip2's slow end.
std::vector<std::uint8_t> TextLike(std::size_t size) {
    static const char* const kWords[] = {"zar", "kolt", "un", "tera", "mi", "dor", "el", "vash", "ro", "gun"};
    std::mt19937 random(7);
    std::vector<std::uint8_t> text;
    text.reserve(size);
    while (text.size() < size) {
        const std::string word =
            std::string(kWords[random() % 10]) + kWords[random() % 10] + (random() % 9 ? " " : "\n");
        text.insert(text.end(), word.begin(), word.end());
    }
    text.resize(size);
    return text;
}

std::vector<std::uint8_t> Pack(const std::vector<std::uint8_t>& plain) {
    std::vector<std::uint8_t> packed(plain.size() + plain.size() / 100 + 600);
    auto length = static_cast<unsigned>(packed.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &length,
                                 const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                                 static_cast<unsigned>(plain.size()), 9, 0, 0) != BZ_OK) {
        packed.clear();
    }
    packed.resize(length);
    return packed;
}

struct Sample {
    std::vector<std::uint8_t> packed;
    std::uint32_t size = 0;
    std::uint32_t sum = 0;
};

const Sample& TheSample() {
    static const Sample sample = [] {
        const std::vector<std::uint8_t> plain = TextLike(kPlainSize);
        return Sample{Pack(plain), static_cast<std::uint32_t>(plain.size()),
                      zarn::AddBytes(0, plain.data(), plain.size())};
    }();
    return sample;
}

const zarn::UnpackOutput kDiscard = [](std::span<const std::uint8_t> piece) {
    benchmark::DoNotOptimize(piece.data());
    return true;
};

void Report(benchmark::State& state, zarn::UnpackResult result) {
    if (result != zarn::UnpackResult::Ok) state.SkipWithError("the sample did not unpack");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPlainSize);
}

void BM_Sequential(benchmark::State& state) {
    const Sample& sample = TheSample();
    zarn::UnpackResult result = zarn::UnpackResult::Ok;
    for (auto _ : state) result = zarn::UnpackBzip2(sample.packed, sample.size, sample.sum, kDiscard);
    Report(state, result);
}

void BM_Pool(benchmark::State& state) {
    const Sample& sample = TheSample();
    const auto threads = static_cast<unsigned>(state.range(0));
    zarn::UnpackResult result = zarn::UnpackResult::Ok;
    for (auto _ : state) result = zarn::UnpackBzip2Parallel(sample.packed, sample.size, sample.sum, kDiscard, threads);
    Report(state, result);
}

}  // namespace

BENCHMARK(BM_Sequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pool)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
