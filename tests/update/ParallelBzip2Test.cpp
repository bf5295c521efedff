// The parallel unpacker against libbz2 itself: the same bytes for good streams
// of every block size, a block magic inside a block's coded data, and broken
// streams that must end in an error, never in other bytes.
#include "update/ParallelBzip2.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "files/ByteSum.h"
#include "update/Bzip2BlockScanner.h"

namespace zarn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text runs, noise and long runs of one byte (which make a block unpack to far
// more than its size): several blocks at any block size.
Bytes GameLikeData(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes data(size);
    const char text[] = "mesh vertex normal texture weight ";
    for (std::size_t i = 0; i < size; ++i) {
        switch ((i / 8192) % 8) {
            case 0: data[i] = static_cast<std::uint8_t>(text[i % 34]); break;
            case 1: data[i] = static_cast<std::uint8_t>(random()); break;
            case 2: data[i] = static_cast<std::uint8_t>(random() % 7); break;
            case 3: data[i] = 0; break;
            default: data[i] = static_cast<std::uint8_t>(text[(i / 3) % 34] + i % 3); break;
        }
    }
    return data;
}

Bytes Compress(const Bytes& data, int level) {
    Bytes packed(data.size() + data.size() / 100 + 600);
    auto length = static_cast<unsigned int>(packed.size());
    char none = 0;  // the library refuses a null source even for no bytes
    char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
    const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &length, source,
                                                static_cast<unsigned int>(data.size()), level, 0, 0);
    if (status != BZ_OK) throw std::runtime_error("compression failed");
    packed.resize(length);
    return packed;
}

// libbz2's one-call verdict: the bytes, or nothing when it reports an error.
std::optional<Bytes> Reference(const Bytes& packed, std::size_t limit) {
    Bytes out(limit + 1);
    auto length = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                   const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                   static_cast<unsigned int>(packed.size()), 0, 0) != BZ_OK)
        return std::nullopt;
    out.resize(length);
    return out;
}

struct Outcome {
    UnpackResult result;
    Bytes bytes;
};

Outcome Parallel(const Bytes& packed, const Bytes& original, unsigned threads) {
    Outcome outcome;
    outcome.result = UnpackBzip2Parallel(
        packed, static_cast<std::uint32_t>(original.size()), AddBytes(0, original.data(), original.size()),
        [&](std::span<const std::uint8_t> piece) {
            EXPECT_LE(piece.size(), kUnpackBlockSize);
            outcome.bytes.insert(outcome.bytes.end(), piece.begin(), piece.end());
            return true;
        },
        threads);
    return outcome;
}

std::size_t Candidates(const Bytes& packed) {
    Bzip2BlockScanner scanner(packed);
    std::size_t count = 0;
    for (auto mark = scanner.Next(0); mark; mark = scanner.Next(mark->bit + 1)) ++count;
    return count;
}

TEST(ParallelBzip2Test, SameBytesAsLibbz2AtEveryBlockSize) {
    const Bytes data = GameLikeData(1'100'000, 1);
    for (int level : {1, 5, 9}) {
        const Bytes packed = Compress(data, level);
        for (unsigned threads : {2u, 3u}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads");
            const Outcome outcome = Parallel(packed, data, threads);
            EXPECT_EQ(outcome.result, UnpackResult::Ok);
            EXPECT_TRUE(outcome.bytes == data);
        }
    }
}

TEST(ParallelBzip2Test, EmptyAndOneBlockStreams) {
    for (const Bytes& data : {Bytes{}, Bytes{'a', 'b', 'c'}, GameLikeData(50'000, 2)}) {
        const Outcome outcome = Parallel(Compress(data, 9), data, 2);
        EXPECT_EQ(outcome.result, UnpackResult::Ok);
        EXPECT_TRUE(outcome.bytes == data);
    }
}

// A block's symbol map says which of the 16 ranges of 16 byte values occur,
// then, per range in use, which of its values do. Data made only of the values
// below turns the first three range maps into 0x3141 0x5926 0x5359: the block
// magic, coded inside every block a little after its real start.
Bytes FalseMagicData(std::size_t size) {
    const std::uint8_t alphabet[] = {0x02, 0x03, 0x07, 0x09, 0x0f,                     // 0x3141
                                     0x11, 0x13, 0x14, 0x17, 0x1a, 0x1d, 0x1e,         // 0x5926
                                     0x21, 0x23, 0x26, 0x27, 0x29, 0x2b, 0x2c, 0x2f};  // 0x5359
    std::mt19937 random(7);
    Bytes data;
    while (data.size() < size) {
        const std::uint8_t next = alphabet[random() % sizeof alphabet];
        // No runs: runs of four or more would add their lengths as byte values.
        if (data.empty() || data.back() != next) data.push_back(next);
    }
    return data;
}

TEST(ParallelBzip2Test, BlockMagicInsideBlockDataIsJoinedNotTrusted) {
    const Bytes data = FalseMagicData(450'000);
    const Bytes packed = Compress(data, 1);  // five blocks
    const std::size_t blocks = (data.size() + 99'999) / 100'000;
    // Every block start and the end, plus one false candidate per block.
    ASSERT_EQ(Candidates(packed), 2 * blocks + 1);
    for (unsigned threads : {1u, 2u}) {
        const Outcome outcome = Parallel(packed, data, threads);
        EXPECT_EQ(outcome.result, UnpackResult::Ok);
        EXPECT_TRUE(outcome.bytes == data);
    }
}

TEST(ParallelBzip2Test, BrokenStreamsEndInAnErrorLikeLibbz2) {
    const Bytes data = GameLikeData(800'000, 3);
    const Bytes good = Compress(data, 1);
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::optional<UnpackResult> expect;  // nothing: any error
    } cases[] = {
        {"a flipped byte in a middle block", [](Bytes& b) { b[b.size() / 2] ^= 0x10; }, UnpackResult::Corrupt},
        {"the middle cut out", [](Bytes& b) { b.erase(b.begin() + b.size() / 3, b.begin() + b.size() / 2); },
         UnpackResult::Corrupt},
        {"cut short", [](Bytes& b) { b.resize(b.size() * 2 / 3); }, UnpackResult::Corrupt},
        {"end magic without its CRC", [](Bytes& b) { b.resize(b.size() - 4); }, UnpackResult::Corrupt},
        {"stream CRC wrong", [](Bytes& b) { b[b.size() - 2] ^= 0x01; }, UnpackResult::Corrupt},
        {"trailing bytes after the stream", [](Bytes& b) { b.insert(b.end(), 1000, 0x31); }, UnpackResult::Ok},
        {"not bzip2 at all", [](Bytes& b) { b[0] = 'X'; }, UnpackResult::Corrupt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Bytes packed = good;
        row.damage(packed);
        const std::optional<Bytes> reference = Reference(packed, data.size());
        const Outcome outcome = Parallel(packed, data, 2);
        EXPECT_EQ(outcome.result, row.expect);
        EXPECT_EQ(reference.has_value(), outcome.result == UnpackResult::Ok);
        // What was handed on before an error is what libbz2's streaming decoder
        // also gives: a prefix of the true data, never other bytes.
        EXPECT_TRUE(std::equal(outcome.bytes.begin(), outcome.bytes.end(), data.begin()));
    }
}

TEST(ParallelBzip2Test, SizeLimitsHoldAsInTheSequentialUnpacker) {
    const Bytes data = GameLikeData(600'000, 4);
    const Bytes packed = Compress(data, 1);
    const std::uint32_t sum = AddBytes(0, data.data(), data.size());
    std::size_t handed = 0;
    const auto count = [&](std::span<const std::uint8_t> piece) {
        handed += piece.size();
        return true;
    };
    EXPECT_EQ(UnpackBzip2Parallel(packed, 599'999, sum, count, 2), UnpackResult::TooLong);
    EXPECT_LE(handed, 599'999u);
    handed = 0;
    EXPECT_EQ(UnpackBzip2Parallel(packed, 600'001, sum, count, 2), UnpackResult::Mismatch);
    EXPECT_EQ(UnpackBzip2Parallel(packed, 600'000, sum + 1, count, 2), UnpackResult::Mismatch);
    int calls = 0;
    EXPECT_EQ(UnpackBzip2Parallel(
                  packed, 600'000, sum, [&](auto) { return ++calls < 2; }, 2),
              UnpackResult::OutputFailed);
}

// Data that arrives in the chunks the server sends, from another thread, as
// the engine receives it: the blocks unpack as their ends arrive and the
// result is libbz2's. A download that stops halfway ends in Abandoned, with
// only a true beginning of the file handed on. Run under TSan too: the
// unpacker must read nothing that has not arrived.
TEST(ParallelBzip2Test, UnpacksWhileTheDataArrivesAndStopsWhenItStops) {
    const Bytes data = GameLikeData(1'100'000, 4);
    const Bytes packed = Compress(data, 3);
    for (const bool stopHalfway : {false, true}) {
        SCOPED_TRACE(stopHalfway ? "stops halfway" : "arrives whole");
        constexpr std::size_t kChunk = 12288;
        auto buffer = std::make_unique<std::uint8_t[]>(packed.size());
        ArrivingData arriving(std::move(buffer), static_cast<std::uint32_t>(packed.size()));
        std::thread engine([&] {
            const std::size_t end = stopHalfway ? packed.size() / 2 : packed.size();
            for (std::size_t at = 0; at < end; at += kChunk) {
                const std::size_t count = std::min(kChunk, packed.size() - at);
                std::memcpy(arriving.Buffer() + at, packed.data() + at, count);
                arriving.Arrived(at + count);
                std::this_thread::yield();
            }
            if (stopHalfway) arriving.Abort();
        });
        TaskPool pool(2);
        Bytes out;
        const UnpackResult result = UnpackBzip2Parallel(
            arriving, static_cast<std::uint32_t>(data.size()), AddBytes(0, data.data(), data.size()),
            [&](std::span<const std::uint8_t> piece) {
                out.insert(out.end(), piece.begin(), piece.end());
                return true;
            },
            pool);
        engine.join();
        if (stopHalfway) {
            EXPECT_EQ(result, UnpackResult::Abandoned);
            EXPECT_LT(out.size(), data.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
        } else {
            EXPECT_EQ(result, UnpackResult::Ok);
            EXPECT_TRUE(out == data);
        }
    }
}

}  // namespace
}  // namespace zarn
