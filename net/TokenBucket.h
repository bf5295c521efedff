// Paces received bytes to a rate: tokens (bytes) flow in at the rate, up to a
// small burst, and each byte read takes one. Pure: the caller passes the
// clock's reading. While the reader waits for tokens it reads nothing, so the
// kernel's receive window fills and slows the sender: the server needs no
// part in it.
#pragma once

#include <cstdint>

namespace zarn {

class TokenBucket {
public:
    // `bytesPerSecond` 0: no limit. The bucket starts empty, so even the first
    // bytes are paced, and holds at most a tenth of a second's worth (but at
    // least kMinBurst) so that a reader that paused cannot burst far ahead.
    explicit TokenBucket(std::uint64_t bytesPerSecond = 0, std::uint64_t nowMs = 0);

    static constexpr std::uint64_t kMinBurst = 4096;

    bool Limited() const { return m_rate != 0; }
    std::uint64_t Rate() const { return m_rate; }
    // How many bytes may be read now (unlimited: the most a size can hold).
    std::uint64_t Available(std::uint64_t nowMs);
    // `count` bytes were read.
    void Take(std::uint64_t count);
    // Milliseconds until `wanted` bytes (capped at the burst) may be read; 0 when they may now.
    std::uint64_t WaitMsFor(std::uint64_t wanted, std::uint64_t nowMs);

private:
    void Refill(std::uint64_t nowMs);

    std::uint64_t m_rate;
    std::uint64_t m_burst;
    // Tokens in thousandths of a byte, so that slow rates and short steps add up exactly.
    std::uint64_t m_milliTokens = 0;
    std::uint64_t m_lastMs;
};

}  // namespace zarn
