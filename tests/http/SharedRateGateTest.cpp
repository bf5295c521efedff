#include "http/SharedRateGate.h"

#include <gtest/gtest.h>

namespace zarn::http {
namespace {

// Whatever the piece sizes, the bytes let through by time t never exceed
// rate x t plus the one piece that may run ahead at slow rates.
TEST(SharedRateGateTest, PassedBytesFollowTheRateForAnyPieceSize) {
    struct Case {
        std::uint64_t rate;
        std::size_t piece;
    };
    for (const Case c :
         {Case{1'000'000, 16 * 1024}, Case{1'000'000, 1000}, Case{20'000, 16 * 1024}, Case{5'000, 1024}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " B/s, pieces of " + std::to_string(c.piece));
        SharedRateGate gate(c.rate, 0);
        std::uint64_t passed = 0;
        std::uint64_t now = 0;
        for (; now <= 10'000; now += 7) {
            while (gate.TryPass(c.piece, now)) passed += c.piece;
            EXPECT_LE(passed, c.rate * now / 1000 + c.piece) << "at " << now << " ms";
        }
        // And it does let the rate through: within two pieces of it at the end.
        EXPECT_GE(passed + 2 * c.piece, c.rate * (now - 7) / 1000);
    }
}

TEST(SharedRateGateTest, WaitMsSaysWhenTheNextPiecePasses) {
    SharedRateGate gate(100'000, 0);  // 100 bytes per ms
    EXPECT_FALSE(gate.TryPass(1000, 0));
    const std::uint64_t wait = gate.WaitMs(1000, 0);
    EXPECT_EQ(wait, 10u);
    EXPECT_FALSE(gate.TryPass(1000, wait - 1));
    EXPECT_TRUE(gate.TryPass(1000, wait));
}

TEST(SharedRateGateTest, WithoutARateEverythingPassesAtOnce) {
    SharedRateGate gate(0, 0);
    EXPECT_FALSE(gate.Limited());
    EXPECT_TRUE(gate.TryPass(1 << 30, 0));
    EXPECT_EQ(gate.WaitMs(1 << 30, 0), 0u);
    EXPECT_EQ(gate.PieceSize(), 0u);
}

}  // namespace
}  // namespace zarn::http
