// The packed data of one file while its chunks are still arriving. The engine
// writes each chunk into the buffer and then says how far the data has
// arrived; the install side reads only what has arrived, and waits for more.
// So a large file can be unpacked while it downloads. One thread reads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace zarn {

class ArrivingData {
public:
    // Data that is all there already (not owned: it must outlive this object).
    explicit ArrivingData(std::span<const std::uint8_t> complete);
    // A buffer of `size` bytes that chunks are written into.
    ArrivingData(std::unique_ptr<std::uint8_t[]> buffer, std::uint32_t size);
    ArrivingData(const ArrivingData&) = delete;
    ArrivingData& operator=(const ArrivingData&) = delete;

    // For the engine: where the chunks go. Bytes below what has arrived must
    // not be written again.
    std::uint8_t* Buffer() { return m_owned.get(); }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(m_size); }
    // The first `bytes` bytes are in place.
    void Arrived(std::size_t bytes);
    // The rest will never come (the link was lost, the run ended).
    void Abort();

    struct View {
        std::span<const std::uint8_t> data;  // what has arrived
        bool complete = false;               // all of it
        bool aborted = false;                // no more will come
    };
    // What has arrived, once more than `known` bytes have, or all has, or no
    // more will.
    View WaitBeyond(std::size_t known) const;
    // What has arrived now, without waiting.
    View Now() const;
    // Waits until all has arrived (true) or no more will (false).
    bool WaitUntilEnded() const;

private:
    View ViewUnderLock() const;

    std::unique_ptr<std::uint8_t[]> m_owned;
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::size_t m_arrived = 0;
    // While the reader waits: it wakes only once more than this has arrived
    // (or all, or the end), not at every chunk.
    mutable std::size_t m_wanted = SIZE_MAX;
    bool m_aborted = false;
};

}  // namespace zarn
