// The task pool's promises to the unpackers and the flushes that share it: a task dropped
// before it began never runs, and once Withdraw returns nothing of a task runs
// any more (its caller's data may go). Run under TSan too.
#include "update/TaskPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace zarn {
namespace {

TEST(TaskPoolTest, DroppedTasksNeverRunAndWithdrawWaitsForTheOneUnderWay) {
    TaskPool pool(1);
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstDone{false};
    std::atomic<int> laterRuns{0};
    const auto first = pool.Submit([&, released] {
        started.set_value();
        released.wait();
        firstDone = true;
    });
    std::vector<std::shared_ptr<TaskPool::Task>> later;
    for (int i = 0; i < 5; ++i) later.push_back(pool.Submit([&] { ++laterRuns; }));
    started.get_future().wait();

    pool.Drop(*later[0]);
    pool.Withdraw(*later[1]);  // not begun: returns at once
    pool.Wait(*later[0]);      // a dropped task counts as finished
    auto withdrawn = std::async(std::launch::async, [&] { pool.Withdraw(*first); });
    release.set_value();
    withdrawn.wait();
    EXPECT_TRUE(firstDone);  // Withdraw returned only after the task under way ended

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
