/*
 * Unpacks one file into a buffer on a pool thread, then plays that buffer back in blocks; task and
 * object share only the outcome, which is read after the wait.
 */
#include "update/DecodedAhead.h"

#include <algorithm>
#include <span>
#include <utility>

namespace zarn {

DecodedAhead::DecodedAhead(TaskPool& pool, std::shared_ptr<FilePayload> payload, const FileRecord& entry)
    : m_pool(pool), m_outcome(std::make_shared<Outcome>()) {
    // The task captures the outcome and payload but not this object, so one already begun never
    // touches a destroyed member.
    m_task = pool.Submit([payload = std::move(payload), entry, outcome = m_outcome] {
        outcome->bytes.reserve(entry.size);
        const auto keep = [&](std::span<const std::uint8_t> piece) {
            outcome->bytes.insert(outcome->bytes.end(), piece.begin(), piece.end());
            return true;
        };
        // On this pool thread alone: the pool's other threads decode other files.
        outcome->result = payload->Unpack(entry, keep, nullptr);
        if (outcome->result != UnpackResult::Ok) outcome->bytes = {};
    });
}

DecodedAhead::~DecodedAhead() { m_pool.Drop(*m_task); }

UnpackResult DecodedAhead::Replay(const UnpackOutput& output) {
    m_pool.Wait(*m_task);
    // A failed unpacking is reported before any output, so partial content never goes out.
    if (m_outcome->result != UnpackResult::Ok) return m_outcome->result;
    std::span<const std::uint8_t> rest(m_outcome->bytes);
    while (!rest.empty()) {
        // The last piece is whatever remains; an empty file makes no output call and ends Ok.
        const std::size_t count = std::min(rest.size(), kUnpackBlockSize);
        if (!output(rest.first(count))) return UnpackResult::OutputFailed;
        rest = rest.subspan(count);
    }
    return UnpackResult::Ok;
}

}  // namespace zarn
