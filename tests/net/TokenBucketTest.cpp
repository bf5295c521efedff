// The receive pacing's arithmetic on a clock the test plays.
#include "net/TokenBucket.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(TokenBucketTest, ReadsAtTheRateAndNeverBurstsFarAhead) {
    struct Case {
        std::uint64_t rate;
        std::uint64_t
            stepMs;  // the reader looks this often (within the burst's tenth of a second) and takes all it may
    };
    const Case cases[] = {{1024 * 1024, 1}, {1024 * 1024, 37}, {500 * 1024, 90}, {100, 10}, {3, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " B/s every " + std::to_string(c.stepMs) + " ms");
        TokenBucket bucket(c.rate, 1000);
        EXPECT_EQ(bucket.Available(1000), 0u) << "starts empty";
        std::uint64_t read = 0;
        for (std::uint64_t now = 1000; now <= 11000; now += c.stepMs) {
            const std::uint64_t may = bucket.Available(now);
            bucket.Take(may);
            read += may;
        }
        // Ten seconds' worth, short by at most one step's worth and the burst cap.
        const std::uint64_t tenSeconds = c.rate * 10;
        EXPECT_LE(read, tenSeconds);
        EXPECT_GE(read + c.rate * c.stepMs / 1000 + TokenBucket::kMinBurst + 1, tenSeconds);
    }
}

TEST(TokenBucketTest, APausedReaderGetsAtMostTheBurst) {
    TokenBucket bucket(1024 * 1024, 0);
    EXPECT_EQ(bucket.Available(60000), 1024u * 1024 / 10) << "a tenth of a second's worth";
    TokenBucket slow(100, 0);
    EXPECT_EQ(slow.Available(60000), TokenBucket::kMinBurst);
}

TEST(TokenBucketTest, WaitTellsWhenTheWantedBytesAreThere) {
    TokenBucket bucket(1000, 0);
    EXPECT_EQ(bucket.WaitMsFor(500, 0), 500u);
    EXPECT_EQ(bucket.WaitMsFor(500, 499), 1u);
    EXPECT_EQ(bucket.WaitMsFor(500, 500), 0u);
    bucket.Take(500);
    EXPECT_EQ(bucket.WaitMsFor(1, 500), 1u);
    TokenBucket unlimited;
    EXPECT_FALSE(unlimited.Limited());
    EXPECT_EQ(unlimited.WaitMsFor(1 << 20, 0), 0u);
}

}  // namespace
}  // namespace zarn
