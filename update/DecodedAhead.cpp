#include "update/DecodedAhead.h"

#include <algorithm>
#include <span>
#include <utility>

#include "update/ParallelBzip2.h"

namespace zarn {

bool DecodedAhead::Suits(const FileRecord& entry, std::uint32_t packedSize) {
    return !WorthSharing(packedSize) && entry.size <= kMaxSize;
}

DecodedAhead::DecodedAhead(TaskPool& pool, std::shared_ptr<const std::uint8_t[]> packed, std::uint32_t packedSize,
                           const FileRecord& entry)
    : m_pool(pool), m_outcome(std::make_shared<Outcome>()) {
    const std::uint32_t size = entry.size;
    const std::uint32_t sum = entry.byteSum;
    m_task = pool.Submit([packed = std::move(packed), packedSize, size, sum, outcome = m_outcome] {
        outcome->bytes.reserve(size);
        outcome->result = UnpackBzip2({packed.get(), packedSize}, size, sum, [&](std::span<const std::uint8_t> piece) {
            outcome->bytes.insert(outcome->bytes.end(), piece.begin(), piece.end());
            return true;
        });
        if (outcome->result != UnpackResult::Ok) outcome->bytes = {};
    });
}

DecodedAhead::~DecodedAhead() { m_pool.Drop(*m_task); }

UnpackResult DecodedAhead::Replay(const UnpackOutput& output) {
    m_pool.Wait(*m_task);
    if (m_outcome->result != UnpackResult::Ok) return m_outcome->result;
    std::span<const std::uint8_t> rest(m_outcome->bytes);
    while (!rest.empty()) {
        const std::size_t count = std::min(rest.size(), kUnpackBlockSize);
        if (!output(rest.first(count))) return UnpackResult::OutputFailed;
        rest = rest.subspan(count);
    }
    return UnpackResult::Ok;
}

}  // namespace zarn
