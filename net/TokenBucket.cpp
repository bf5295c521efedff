/*
 * The bucket has no timer: Available() and WaitMsFor() first credit the time since the last
 * refill, and Take() only deducts. Bytes per second times milliseconds gives thousandths of a
 * byte, so refilling needs no division and loses no remainder.
 */
#include "net/TokenBucket.h"

#include <algorithm>
#include <limits>

namespace zarn {

TokenBucket::TokenBucket(std::uint64_t bytesPerSecond, std::uint64_t nowMs)
    : m_rate(bytesPerSecond), m_burst(std::max(bytesPerSecond / 10, kMinBurst)), m_lastMs(nowMs) {}

void TokenBucket::Refill(std::uint64_t nowMs) {
    if (nowMs <= m_lastMs) return;
    const std::uint64_t elapsed = nowMs - m_lastMs;
    m_lastMs = nowMs;
    const std::uint64_t cap = m_burst * 1000;
    // Rates are below 2^40 and a gap that long fills the bucket anyway.
    const std::uint64_t added = elapsed >= 1000000 ? cap : elapsed * m_rate;
    m_milliTokens = std::min(cap, m_milliTokens + std::min(added, cap));
}

std::uint64_t TokenBucket::Available(std::uint64_t nowMs) {
    if (!Limited()) return std::numeric_limits<std::uint64_t>::max();
    Refill(nowMs);
    return m_milliTokens / 1000;
}

void TokenBucket::Take(std::uint64_t count) {
    if (!Limited()) return;
    m_milliTokens -= std::min(m_milliTokens, count * 1000);
}

std::uint64_t TokenBucket::WaitMsFor(std::uint64_t wanted, std::uint64_t nowMs) {
    if (!Limited()) return 0;
    Refill(nowMs);
    // The bucket never holds more than the burst, so a larger need would never be met.
    const std::uint64_t need = std::min(wanted, m_burst) * 1000;
    if (m_milliTokens >= need) return 0;
    // Rounds up: at 3000 bytes a second an empty bucket needs a third of a millisecond for one
    // byte, and this returns 1, not 0.
    return (need - m_milliTokens + m_rate - 1) / m_rate;
}

}  // namespace zarn
