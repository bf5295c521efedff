// The parallel unpacker, fed arbitrary "bzip2" bytes and judged against
// libbz2's one-call decompression, as the sequential unpacker's target does.
// Input: the listed size and byte sum (u32 LE each), one byte choosing the
// piece at which the consumer refuses (0: never), one byte for the number of
// pool threads (modulo 4; 0 leaves it to the sequential unpacker), then the
// packed data.
//
// Whatever the data, the consumer never gets more than the listed size in all,
// nor a piece larger than kUnpackBlockSize, nor bytes that differ from
// libbz2's; Ok means exactly the listed size and sum, and libbz2 agrees.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "files/ByteSum.h"
#include "tests/fuzz/FuzzCheck.h"
#include "update/ParallelBzip2.h"

namespace zarn {
namespace {

// Enough for several blocks of the smallest block size, small enough that a
// decompression bomb costs milliseconds.
constexpr std::uint32_t kMaxListedSize = 512 * 1024;

std::uint32_t U32At(const std::uint8_t* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    if (size < 10) return 0;
    const std::uint32_t listedSize = U32At(data) % (kMaxListedSize + 1);
    const std::uint32_t listedSum = U32At(data + 4);
    const unsigned refuseAt = data[8];
    const unsigned threads = data[9] % 4;
    const std::span<const std::uint8_t> packed(data + 10, size - 10);

    std::vector<std::uint8_t> unpacked;
    unsigned pieces = 0;
    bool refused = false;
    const auto consumer = [&](std::span<const std::uint8_t> piece) {
        FUZZ_CHECK(!refused);
        FUZZ_CHECK(!piece.empty() && piece.size() <= kUnpackBlockSize);
        FUZZ_CHECK(unpacked.size() + piece.size() <= listedSize);
        unpacked.insert(unpacked.end(), piece.begin(), piece.end());
        refused = ++pieces == refuseAt;
        return !refused;
    };
    const UnpackResult result = UnpackBzip2Parallel(packed, listedSize, listedSum, consumer, threads);
    FUZZ_CHECK((result == UnpackResult::OutputFailed) == refused);
    if (result == UnpackResult::Ok) {
        FUZZ_CHECK(unpacked.size() == listedSize && AddBytes(0, unpacked.data(), unpacked.size()) == listedSum);
    }

    static std::vector<std::uint8_t> whole(std::size_t{kMaxListedSize} + 1);
    unsigned int length = listedSize + 1;
    const int status = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(whole.data()), &length,
                                                  const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                                  static_cast<unsigned int>(packed.size()), 0, 0);
    if (status == BZ_OK && length <= listedSize) {
        // A whole, good stream within the size: the same bytes, and no error of
        // the data's (the consumer may still have refused).
        FUZZ_CHECK(refused || result == UnpackResult::Ok || result == UnpackResult::Mismatch);
        FUZZ_CHECK(unpacked.size() <= length && std::equal(unpacked.begin(), unpacked.end(), whole.begin()));
    } else if (status == BZ_OK || status == BZ_OUTBUFF_FULL) {
        FUZZ_CHECK(refused || result == UnpackResult::TooLong || result == UnpackResult::Corrupt);
        FUZZ_CHECK(std::equal(unpacked.begin(), unpacked.end(), whole.begin()));
    } else {
        // Broken data: an error, and what came out before it, if anything, is
        // a prefix of what the stream's good blocks hold.
        FUZZ_CHECK(refused || result == UnpackResult::Corrupt || result == UnpackResult::TooLong);
    }
    return 0;
}
