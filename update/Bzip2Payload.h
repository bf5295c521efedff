// The TCP session's payloads: a file's bzip2 data as the server sent it,
// whole, or still arriving chunk by chunk (a large file that unpacks while it
// downloads).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "update/ArrivingData.h"
#include "update/FilePayload.h"

namespace zarn {

class Bzip2Payload : public FilePayload {
public:
    // The first `size` bytes of `packed`.
    Bzip2Payload(std::unique_ptr<std::uint8_t[]> packed, std::uint32_t size);
    // A copy of `packed`.
    static std::shared_ptr<Bzip2Payload> Copy(std::span<const std::uint8_t> packed);

    std::span<const std::uint8_t> Packed() const { return {m_packed.get(), m_size}; }

    std::uint64_t HeldBytes() const override { return m_size; }
    bool WorthDecodingAhead(const FileRecord& entry) const override;
    UnpackResult Unpack(const FileRecord& entry, const UnpackOutput& output, TaskPool* pool) override;

private:
    std::unique_ptr<std::uint8_t[]> m_packed;
    std::uint32_t m_size = 0;
};

class ArrivingBzip2Payload : public FilePayload {
public:
    explicit ArrivingBzip2Payload(std::shared_ptr<ArrivingData> arriving);

    std::uint64_t HeldBytes() const override { return m_arriving->Size(); }
    bool WorthDecodingAhead(const FileRecord&) const override { return false; }
    // With a pool, each block as soon as the data shows where it ends;
    // without one, the whole stream once it is all in.
    UnpackResult Unpack(const FileRecord& entry, const UnpackOutput& output, TaskPool* pool) override;
    void StopWaiting() override { m_arriving->Abort(); }
    bool WaitUntilArrived() override { return m_arriving->WaitUntilEnded(); }

private:
    std::shared_ptr<ArrivingData> m_arriving;
};

}  // namespace zarn
