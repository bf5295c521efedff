// The whole update's progress as a player reads it: bytes done of bytes total
// (unpacked sizes from the plan), the speed over the last few seconds and the
// time left at that speed. Pure: the caller passes the clock's reading, so a
// test can play any pace. Reports are throttled to about ten a second.
#pragma once

#include <cstdint>
#include <deque>

#include "update/UpdateSink.h"

namespace zarn {

class TransferMeter {
public:
    // The speed is the average over this window, not since the start: a line
    // that slows down shows it within seconds.
    static constexpr std::uint64_t kWindowMs = 5000;
    // At most one report per this many milliseconds (the first and the last always go).
    static constexpr std::uint64_t kReportEveryMs = 100;
    // Below this much measured time the speed is not yet known.
    static constexpr std::uint64_t kMinSpanMs = 500;

    // A new total: `doneBytes` already done (files installed before a
    // reconnect), `totalBytes` in all.
    void Begin(std::uint64_t doneBytes, std::uint64_t totalBytes, std::uint64_t nowMs);
    // `doneBytes` done at `nowMs`. True when a report is due; `progress` then holds it.
    bool Update(std::uint64_t doneBytes, std::uint64_t nowMs, OverallProgress& progress);
    // The figures at `nowMs`, due or not.
    OverallProgress Figures(std::uint64_t nowMs) const;

private:
    struct Sample {
        std::uint64_t ms;
        std::uint64_t bytes;
    };

    std::deque<Sample> m_samples;
    std::uint64_t m_done = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_lastReportMs = 0;
    bool m_reported = false;
};

}  // namespace zarn
