/*
 * Shares one token bucket among many transfers. TryPass settles old debt before it considers a new
 * piece, and WaitMs tells a refused caller when to try again. Neither locks, so calls must not
 * overlap.
 */
#include "http/SharedRateGate.h"

#include <algorithm>

namespace zarn::http {

SharedRateGate::SharedRateGate(std::uint64_t bytesPerSecond, std::uint64_t nowMs) : m_bucket(bytesPerSecond, nowMs) {}

bool SharedRateGate::PayDebt(std::uint64_t nowMs) {
    const std::uint64_t paid = std::min(m_debt, m_bucket.Available(nowMs));
    m_bucket.Take(paid);
    m_debt -= paid;
    return m_debt == 0;
}

bool SharedRateGate::TryPass(std::size_t size, std::uint64_t nowMs) {
    if (!Limited()) return true;
    if (!PayDebt(nowMs)) return false;
    if (m_bucket.WaitMsFor(size, nowMs) != 0) return false;
    const std::uint64_t taken = std::min<std::uint64_t>(size, m_bucket.Available(nowMs));
    m_bucket.Take(taken);
    // With 5000 tokens in a full bucket, a piece of 8000 takes them all and leaves a debt of 3000.
    m_debt = size - taken;
    return true;
}

std::uint64_t SharedRateGate::WaitMs(std::size_t size, std::uint64_t nowMs) {
    if (!Limited()) return 0;
    if (m_debt != 0) return m_bucket.WaitMsFor(m_debt, nowMs);
    return m_bucket.WaitMsFor(size, nowMs);
}

std::size_t SharedRateGate::PieceSize() const {
    if (!Limited()) return 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(m_bucket.Rate() / 20, 1024, 16 * 1024));
}

}  // namespace zarn::http
