// The whole update's figures on a clock the test plays: speed over the last
// seconds only, time left at that speed, and the throttle on reports.
#include "update/TransferMeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

TEST(TransferMeterTest, SpeedIsTheAverageOverTheLastSecondsNotSinceTheStart) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> bytesPerTenth;  // bytes added in each 100 ms step
        std::uint64_t speed;                       // expected bytes per second at the end
    };
    const std::vector<std::uint64_t> fastThenSlow = [] {
        std::vector<std::uint64_t> steps(100, 100000);  // 10 s at 1,000,000 B/s
        steps.insert(steps.end(), 60, 1000);            // 6 s at 10,000 B/s
        return steps;
    }();
    const Case cases[] = {
        {"steady", std::vector<std::uint64_t>(30, 5000), 50000},
        {"fast, then slow for longer than the window", fastThenSlow, 10000},
        {"stalled", std::vector<std::uint64_t>(20, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferMeter meter;
        std::uint64_t total = 0;
        for (const std::uint64_t b : c.bytesPerTenth) total += b;
        meter.Begin(0, total + 1000000, 0);
        std::uint64_t done = 0;
        std::uint64_t now = 0;
        OverallProgress progress;
        for (const std::uint64_t b : c.bytesPerTenth) {
            done += b;
            now += 100;
            meter.Update(done, now, progress);
        }
        const OverallProgress figures = meter.Figures(now);
        EXPECT_EQ(figures.doneBytes, done);
        // Within 5% (the window's edge sample).
        EXPECT_NEAR(static_cast<double>(figures.bytesPerSecond), static_cast<double>(c.speed), c.speed * 0.05 + 1);
        if (c.speed == 0) {
            EXPECT_EQ(figures.secondsLeft, -1) << "no speed, no time left";
        } else {
            EXPECT_NEAR(static_cast<double>(figures.secondsLeft), 1000000.0 / static_cast<double>(c.speed),
                        1.0 + 1000000.0 / c.speed * 0.06);
        }
    }
}

TEST(TransferMeterTest, ReportsAreThrottledButTheFirstAndTheLastAlwaysGo) {
    TransferMeter meter;
    meter.Begin(0, 1000, 0);
    OverallProgress progress;
    EXPECT_TRUE(meter.Update(0, 0, progress)) << "the first report";
    int reports = 0;
    for (std::uint64_t ms = 1; ms <= 1000; ++ms) reports += meter.Update(ms / 2, ms, progress) ? 1 : 0;
    EXPECT_EQ(reports, 10) << "one per 100 ms over a second of updates every millisecond";
    EXPECT_TRUE(meter.Update(1000, 1001, progress)) << "the last report";
    EXPECT_EQ(progress.doneBytes, 1000u);
    // A new plan (after a reconnect) keeps what was done and reports at once.
    meter.Begin(1000, 3000, 1002);
    EXPECT_TRUE(meter.Update(1000, 1003, progress));
    EXPECT_EQ(progress.totalBytes, 3000u);
    EXPECT_EQ(progress.doneBytes, 1000u);
}

TEST(TransferMeterTest, NoSpeedBeforeHalfASecondOfData) {
    TransferMeter meter;
    meter.Begin(0, 100000, 1000);
    OverallProgress progress;
    meter.Update(50000, 1400, progress);
    EXPECT_EQ(progress.bytesPerSecond, 0u);
    EXPECT_EQ(progress.secondsLeft, -1);
}

}  // namespace
}  // namespace zarn
