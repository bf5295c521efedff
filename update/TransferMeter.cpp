#include "update/TransferMeter.h"

#include <algorithm>

namespace zarn {

void TransferMeter::Begin(std::uint64_t doneBytes, std::uint64_t totalBytes, std::uint64_t nowMs) {
    m_done = std::min(doneBytes, totalBytes);
    m_total = totalBytes;
    // The samples of an earlier total stay: the speed of the line did not
    // change because the plan was made again.
    m_samples.push_back({nowMs, m_done});
    m_reported = false;
}

bool TransferMeter::Update(std::uint64_t doneBytes, std::uint64_t nowMs, OverallProgress& progress) {
    m_done = std::min(std::max(doneBytes, m_done), m_total);
    // A sample every 50 ms is plenty for a five-second average; the figures
    // themselves always use the bytes done now.
    if (m_samples.empty() || nowMs - m_samples.back().ms >= 50) m_samples.push_back({nowMs, m_done});
    // Keep one sample at or before the window's start, so the span covers it whole.
    while (m_samples.size() > 2 && nowMs - m_samples[1].ms >= kWindowMs) m_samples.pop_front();

    const bool last = m_done == m_total;
    if (m_reported && !last && nowMs - m_lastReportMs < kReportEveryMs) return false;
    m_reported = true;
    m_lastReportMs = nowMs;
    progress = Figures(nowMs);
    return true;
}

OverallProgress TransferMeter::Figures(std::uint64_t nowMs) const {
    OverallProgress progress;
    progress.doneBytes = m_done;
    progress.totalBytes = m_total;
    if (m_samples.empty()) return progress;
    const Sample& oldest = m_samples.front();
    const std::uint64_t span = nowMs > oldest.ms ? nowMs - oldest.ms : 0;
    if (span < kMinSpanMs) return progress;
    const std::uint64_t moved = m_done > oldest.bytes ? m_done - oldest.bytes : 0;
    progress.bytesPerSecond = moved * 1000 / span;
    if (progress.bytesPerSecond > 0) {
        const std::uint64_t left = m_total - m_done;
        progress.secondsLeft =
            static_cast<std::int64_t>((left + progress.bytesPerSecond - 1) / progress.bytesPerSecond);
    }
    return progress;
}

}  // namespace zarn
