// Events: how auto- and manual-reset events hand out a signal, and waking a
// thread that waits without time-out.
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <thread>

namespace zarn::platform {
namespace {

TEST(EventTest, AutoResetEventWakesOneWaitPerSignal) {
    Event event(EventReset::Auto, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();  // signals do not add up
    EXPECT_TRUE(event.Wait(10));
    EXPECT_FALSE(event.Wait(10));
}

TEST(EventTest, ManualResetEventStaysSetUntilReset) {
    Event event(EventReset::Manual, false);
    EXPECT_FALSE(event.Wait(10));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(kInfinite));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, SetFromAnotherThreadEndsAnEndlessWait) {
    for (EventReset mode : {EventReset::Auto, EventReset::Manual}) {
        Event event(mode, false);
        bool woke = false;
        std::thread waiter([&] { woke = event.Wait(kInfinite); });
        event.Set();
        waiter.join();
        EXPECT_TRUE(woke);
    }
}

}  // namespace
}  // namespace zarn::platform
