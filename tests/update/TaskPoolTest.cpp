// The task pool's promises to the unpackers and the flushes that share it: a task dropped
// before it began never runs, and once Withdraw returns nothing of a task runs
// any more (its caller's data may go). Run under TSan too.
#include "update/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace zarn {
namespace {

TEST(TaskPoolTest, DroppedTasksNeverRunAndWithdrawWaitsForTheOneUnderWay) {
    TaskPool pool(1);
    std::promise<void> started;
    std::promise<void> withdrawing;
    std::shared_future<void> withdrawCalled = withdrawing.get_future().share();
    std::atomic<bool> withdrawReturned{false};
    std::atomic<bool> firstDone{false};
    std::atomic<bool> sawWithdrawReturned{false};
    std::atomic<int> laterRuns{0};
    // The task under way ends only once the withdrawing thread has reached its
    // Withdraw, and then looks whether that Withdraw has already returned.
    const auto first = pool.Submit([&, withdrawCalled] {
        started.set_value();
        withdrawCalled.wait();
        // Give a Withdraw that does not wait every chance to return first.
        for (int i = 0; i < 1000 && !withdrawReturned; ++i) std::this_thread::yield();
        sawWithdrawReturned = withdrawReturned.load();
        firstDone = true;
    });
    std::vector<std::shared_ptr<TaskPool::Task>> later;
    for (int i = 0; i < 5; ++i) later.push_back(pool.Submit([&] { ++laterRuns; }));
    started.get_future().wait();

    pool.Drop(*later[0]);
    pool.Withdraw(*later[1]);  // not begun: returns at once
    pool.Wait(*later[0]);      // a dropped task counts as finished
    std::thread withdrawer([&] {
        withdrawing.set_value();
        pool.Withdraw(*first);
        EXPECT_TRUE(firstDone) << "Withdraw returned while its task still ran";
        withdrawReturned = true;
    });
    withdrawer.join();
    EXPECT_FALSE(sawWithdrawReturned) << "the task under way saw its Withdraw return";

    for (std::size_t i = 2; i < later.size(); ++i) pool.Wait(*later[i]);
    EXPECT_EQ(laterRuns.load(), 3);
}

TEST(TaskPoolTest, DestroyedWithTasksQueuedRunsNoneOfThem) {
    std::atomic<int> runs{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    {
        TaskPool pool(1);
        pool.Submit([released] { released.wait(); });
        // The queued tasks share a token that releases the first task once the
        // last of them is gone: only the pool's destructor lets go of them.
        std::shared_ptr<void> token(nullptr, [&](void*) { release.set_value(); });
        for (int i = 0; i < 10; ++i) pool.Submit([&runs, token] { ++runs; });
        token.reset();
    }
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace zarn
