// One rate limit for all of a fetcher's transfers together: each piece of a
// body passes the gate before it is handed on, and a transfer whose piece may
// not pass yet is held back (it stops reading its socket, so the kernel's
// receive window slows the server). Built on the TCP session's token bucket.
//
// A piece larger than the bucket's burst (slow rates) passes once the bucket
// holds a full burst; the rest becomes a debt that later tokens pay first, so
// the bytes handed on never run ahead of the rate by more than one piece.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/TokenBucket.h"

namespace zarn::http {

class SharedRateGate {
public:
    // `bytesPerSecond` 0: every piece passes at once.
    SharedRateGate(std::uint64_t bytesPerSecond, std::uint64_t nowMs);

    bool Limited() const { return m_bucket.Limited(); }
    // True when a piece of `size` bytes may be handed on now; it is then counted.
    bool TryPass(std::size_t size, std::uint64_t nowMs);
    // Milliseconds until a held-back piece of `size` bytes may pass; 0: now.
    std::uint64_t WaitMs(std::size_t size, std::uint64_t nowMs);
    // The piece size transfers should read in at this rate: a twentieth of a
    // second's worth, between 1 KiB and 16 KiB (0 when not limited: the library's own).
    std::size_t PieceSize() const;

private:
    bool PayDebt(std::uint64_t nowMs);

    TokenBucket m_bucket;
    std::uint64_t m_debt = 0;
};

}  // namespace zarn::http
