/*
 * Both payloads hand their packed bytes, with the size and byte sum from the file record, to a
 * bzip2 decoder; they differ in when those bytes are there. One owns a finished buffer, the other
 * shares one that is still filling, so its Unpack either decodes alongside the arrival or blocks
 * until it ends.
 */
#include "update/Bzip2Payload.h"

#include <cstring>
#include <utility>

#include "update/DecodedAhead.h"
#include "update/ParallelBzip2.h"

namespace zarn {

Bzip2Payload::Bzip2Payload(std::unique_ptr<std::uint8_t[]> packed, std::uint32_t size)
    : m_packed(std::move(packed)), m_size(size) {}

std::shared_ptr<Bzip2Payload> Bzip2Payload::Copy(std::span<const std::uint8_t> packed) {
    auto bytes = std::make_unique<std::uint8_t[]>(packed.size());
    if (!packed.empty()) std::memcpy(bytes.get(), packed.data(), packed.size());
    return std::make_shared<Bzip2Payload>(std::move(bytes), static_cast<std::uint32_t>(packed.size()));
}

bool Bzip2Payload::WorthDecodingAhead(const FileRecord& entry) const {
    // Too little data for the pool to share its blocks, and small enough to hold unpacked.
    return !WorthSharing(m_size) && entry.size <= DecodedAhead::kMaxSize;
}

UnpackResult Bzip2Payload::Unpack(const FileRecord& entry, const UnpackOutput& output, TaskPool* pool) {
    return UnpackBzip2OnPool(Packed(), entry.size, entry.byteSum, output, pool);
}

ArrivingBzip2Payload::ArrivingBzip2Payload(std::shared_ptr<ArrivingData> arriving) : m_arriving(std::move(arriving)) {}

UnpackResult ArrivingBzip2Payload::Unpack(const FileRecord& entry, const UnpackOutput& output, TaskPool* pool) {
    if (pool) return UnpackBzip2Parallel(*m_arriving, entry.size, entry.byteSum, output, *pool);
    // Now() is read only after this wait, so that the span covers the whole stream; a false wait
    // ends in Abandoned before anything is decoded.
    if (!m_arriving->WaitUntilEnded()) return UnpackResult::Abandoned;
    return UnpackBzip2(m_arriving->Now().data, entry.size, entry.byteSum, output);
}

}  // namespace zarn
