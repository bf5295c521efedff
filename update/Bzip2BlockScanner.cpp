#include "update/Bzip2BlockScanner.h"

#include <array>

namespace zarn {
namespace {

// A magic that begins at bit 8q + r covers the whole byte q + 1, whose value
// then is fixed by r: (magic >> (32 + r)) & 0xff. The table marks, for each
// byte value, the offsets r (bits 0-7: block magic, bits 8-15: end magic) at
// which it could be that byte; only there is the full magic compared.
constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned r = 0; r < 8; ++r) {
        table[(kBzip2BlockMagic >> (32 + r)) & 0xff] |= static_cast<std::uint16_t>(1u << r);
        table[(kBzip2EndMagic >> (32 + r)) & 0xff] |= static_cast<std::uint16_t>(1u << (8 + r));
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();
constexpr unsigned kMagicBits = 48;

}  // namespace

std::uint64_t ReadBits(std::span<const std::uint8_t> data, std::uint64_t bit, unsigned count) {
    const std::uint64_t first = bit / 8;
    std::uint64_t window = 0;
    for (std::uint64_t i = first; i < first + 8; ++i) window = window << 8 | (i < data.size() ? data[i] : 0);
    return (window << (bit % 8)) >> (64 - count);
}

std::optional<Bzip2BlockScanner::Mark> Bzip2BlockScanner::Next(std::uint64_t fromBit) const {
    const std::uint64_t totalBits = std::uint64_t{m_data.size()} * 8;
    if (totalBits < kMagicBits) return std::nullopt;
    for (std::uint64_t i = fromBit / 8 + 1; i < m_data.size(); ++i) {
        const std::uint16_t offsets = kTable[m_data[i]];
        if (offsets == 0) continue;
        for (unsigned r = 0; r < 8; ++r) {
            const bool block = (offsets >> r) & 1;
            const bool end = (offsets >> (8 + r)) & 1;
            if (!block && !end) continue;
            const std::uint64_t bit = (i - 1) * 8 + r;
            if (bit < fromBit || bit + kMagicBits > totalBits) continue;
            const std::uint64_t bits = ReadBits(m_data, bit, kMagicBits);
            if (block && bits == kBzip2BlockMagic) return Mark{bit, false};
            if (end && bits == kBzip2EndMagic) return Mark{bit, true};
        }
    }
    return std::nullopt;
}

}  // namespace zarn
