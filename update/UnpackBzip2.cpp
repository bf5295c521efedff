#include "update/UnpackBzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "files/ByteSum.h"

namespace zarn {
namespace {

// One decoder over the packed data; ends the decoder whatever way it is left.
class Bzip2Stream {
public:
    explicit Bzip2Stream(std::span<const std::uint8_t> packed) : m_rest(packed) {
        m_ready = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
    }
    ~Bzip2Stream() {
        if (m_ready) BZ2_bzDecompressEnd(&m_stream);
    }
    Bzip2Stream(const Bzip2Stream&) = delete;
    Bzip2Stream& operator=(const Bzip2Stream&) = delete;

    bool Ready() const { return m_ready; }

    // Fills `out` as far as the data allows; `produced` says how much. The
    // library's status is BZ_OK (more to come), BZ_STREAM_END or an error.
    int Decode(std::span<std::uint8_t> out, std::size_t& produced, bool& progressed) {
        Refill();
        const unsigned int inBefore = m_stream.avail_in;
        m_stream.next_out = reinterpret_cast<char*>(out.data());
        m_stream.avail_out = static_cast<unsigned int>(out.size());
        const int status = BZ2_bzDecompress(&m_stream);
        produced = out.size() - m_stream.avail_out;
        progressed = produced > 0 || m_stream.avail_in != inBefore;
        return status;
    }

private:
    // The library counts input in unsigned int; hand it over in pieces it can count.
    void Refill() {
        if (m_stream.avail_in > 0 || m_rest.empty()) return;
        const std::size_t piece = std::min<std::size_t>(m_rest.size(), UINT_MAX);
        m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(m_rest.data()));
        m_stream.avail_in = static_cast<unsigned int>(piece);
        m_rest = m_rest.subspan(piece);
    }

    bz_stream m_stream{};
    std::span<const std::uint8_t> m_rest;
    bool m_ready = false;
};

}  // namespace

UnpackResult UnpackBzip2(std::span<const std::uint8_t> packed, std::uint32_t expectedSize, std::uint32_t expectedSum,
                         const UnpackOutput& output) {
    Bzip2Stream stream(packed);
    // Only a lack of memory stops the decoder from starting; the file cannot be
    // unpacked either way.
    if (!stream.Ready()) return UnpackResult::Corrupt;
    // A small file needs no more than one byte past its size to tell that the
    // data is too long; sparing the full block keeps many small files cheap.
    const std::size_t blockSize = std::min<std::uint64_t>(kUnpackBlockSize, std::uint64_t{expectedSize} + 1);
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    std::uint64_t total = 0;
    std::uint32_t sum = 0;
    for (;;) {
        std::size_t produced = 0;
        bool progressed = false;
        const int status = stream.Decode({block.get(), blockSize}, produced, progressed);
        if (status != BZ_OK && status != BZ_STREAM_END) return UnpackResult::Corrupt;
        // A piece that would take the file past its listed size is never handed on.
        if (total + produced > expectedSize) return UnpackResult::TooLong;
        if (produced > 0 && !output({block.get(), produced})) return UnpackResult::OutputFailed;
        total += produced;
        sum = AddBytes(sum, block.get(), produced);
        if (status == BZ_STREAM_END) break;
        // Neither input taken nor output made: the decoder waits for data that
        // is not there, so the stream was cut short.
        if (!progressed) return UnpackResult::Corrupt;
    }
    return total == expectedSize && sum == expectedSum ? UnpackResult::Ok : UnpackResult::Mismatch;
}

}  // namespace zarn
