// The streaming unpacker with its size limit, fed arbitrary "bzip2" bytes.
// Input: the listed size and byte sum (u32 LE each), one byte choosing the
// piece at which the consumer refuses (0: never), then the packed data.
//
// Whatever the data, the consumer never gets more than the listed size in all,
// nor a piece larger than kUnpackBlockSize; Ok means exactly the listed size
// and sum. The verdict and the bytes are compared with libbz2's one-call
// decompression into a buffer one byte larger than the listed size.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "files/ByteSum.h"
#include "files/ByteOrder.h"
#include "tests/fuzz/FuzzCheck.h"
#include "update/UnpackBzip2.h"

namespace zarn {
namespace {

// Listed sizes above this are taken modulo it: enough for several pieces,
// small enough that a decompression bomb costs milliseconds, not seconds.
constexpr std::uint32_t kMaxListedSize = 2 * kUnpackBlockSize + 4096;

}  // namespace
}  // namespace zarn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarn;
    if (size < 9) return 0;
    const std::uint32_t listedSize = GetU32LE(data) % (kMaxListedSize + 1);
    const std::uint32_t listedSum = GetU32LE(data + 4);
    const unsigned refuseAt = data[8];
    const std::span<const std::uint8_t> packed(data + 9, size - 9);

    std::vector<std::uint8_t> unpacked;
    unsigned pieces = 0;
    bool refused = false;
    const UnpackResult result = UnpackBzip2(packed, listedSize, listedSum, [&](std::span<const std::uint8_t> piece) {
        FUZZ_CHECK(!refused);
        FUZZ_CHECK(!piece.empty() && piece.size() <= kUnpackBlockSize);
        FUZZ_CHECK(unpacked.size() + piece.size() <= listedSize);
        unpacked.insert(unpacked.end(), piece.begin(), piece.end());
        refused = ++pieces == refuseAt;
        return !refused;
    });
    FUZZ_CHECK((result == UnpackResult::OutputFailed) == refused);
    if (result == UnpackResult::Ok) {
        FUZZ_CHECK(unpacked.size() == listedSize && AddBytes(0, unpacked.data(), unpacked.size()) == listedSum);
    }

    // Kept from input to input: a fresh, cleared buffer each time would cost more than the unpacking.
    static std::vector<std::uint8_t> whole(std::size_t{kMaxListedSize} + 1);
    unsigned int length = listedSize + 1;
    const int status = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(whole.data()), &length,
                                                  const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                                  static_cast<unsigned int>(packed.size()), 0, 0);
    if (refused) {
        FUZZ_CHECK(std::equal(unpacked.begin(), unpacked.end(), whole.begin()));
    } else if (status == BZ_OK && length <= listedSize) {
        FUZZ_CHECK(result == UnpackResult::Ok || result == UnpackResult::Mismatch);
        FUZZ_CHECK(std::equal(unpacked.begin(), unpacked.end(), whole.begin(), whole.begin() + length));
    } else if (status == BZ_OK || status == BZ_OUTBUFF_FULL) {
        // More than the listed size; a decoder may find the data broken at the
        // same time, which ends it just as well.
        FUZZ_CHECK(result == UnpackResult::TooLong || result == UnpackResult::Corrupt);
    } else {
        FUZZ_CHECK(result == UnpackResult::Corrupt);
    }
    return 0;
}
