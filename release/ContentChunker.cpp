#include "release/ContentChunker.h"

#include <array>
#include <bit>

namespace zarn {
namespace {

// The gear table: 256 fixed pseudo-random words (SplitMix64 from a fixed seed).
// It is part of where releases cut their files: changing it would make every
// chunk of the next release new.
constexpr std::array<std::uint64_t, 256> MakeGear() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x7a61726e2d636463;  // "zarn-cdc"
    for (std::uint64_t& word : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        word = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = MakeGear();

// The top `bits` bits: the ones that depend on the most recent 64 bytes, not
// on the last few only.
constexpr std::uint64_t TopBits(unsigned bits) { return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

}  // namespace

std::optional<ChunkerParams> MakeChunkerParams(std::uint32_t minSize, std::uint32_t averageSize,
                                               std::uint32_t maxSize) {
    if (minSize < 64 || minSize >= averageSize || averageSize >= maxSize || maxSize > kMaxChunkSize ||
        !std::has_single_bit(averageSize))
        return std::nullopt;
    return ChunkerParams{minSize, averageSize, maxSize};
}

std::optional<ChunkerParams> ChunkerParamsForAverage(std::uint32_t averageSize) {
    if (averageSize > kMaxChunkSize / 4) return std::nullopt;
    return MakeChunkerParams(averageSize / 4, averageSize, averageSize * 4);
}

ContentChunker::ContentChunker(const ChunkerParams& params) : m_params(params) {
    const auto bits = static_cast<unsigned>(std::countr_zero(params.averageSize));
    m_hardMask = TopBits(bits + 2);
    m_easyMask = TopBits(bits > 2 ? bits - 2 : 1);
}

void ContentChunker::Add(std::span<const std::uint8_t> data, std::vector<std::uint64_t>& ends) {
    std::size_t at = 0;
    while (at < data.size()) {
        // Bytes below the minimum size cannot end a chunk: skip them unhashed
        // (the hash forgets them within 64 bytes anyway).
        if (m_length < m_params.minSize) {
            const std::uint64_t skip = std::min<std::uint64_t>(m_params.minSize - m_length, data.size() - at);
            m_length += skip;
            at += static_cast<std::size_t>(skip);
            continue;
        }
        m_hash = (m_hash << 1) + kGear[data[at]];
        ++at;
        ++m_length;
        const std::uint64_t mask = m_length < m_params.averageSize ? m_hardMask : m_easyMask;
        if ((m_hash & mask) == 0 || m_length >= m_params.maxSize) {
            m_chunkStart += m_length;
            ends.push_back(m_chunkStart);
            m_length = 0;
            m_hash = 0;
        }
    }
}

std::optional<std::uint64_t> ContentChunker::Finish() {
    std::optional<std::uint64_t> last;
    if (m_length != 0) last = m_chunkStart + m_length;
    m_chunkStart = 0;
    m_length = 0;
    m_hash = 0;
    return last;
}

std::vector<std::uint64_t> ChunkEnds(std::span<const std::uint8_t> data, const ChunkerParams& params) {
    ContentChunker chunker(params);
    std::vector<std::uint64_t> ends;
    chunker.Add(data, ends);
    if (const auto last = chunker.Finish()) ends.push_back(*last);
    return ends;
}

}  // namespace zarn
