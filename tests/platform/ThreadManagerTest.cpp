// The worker base: stepping, pausing, stopping from either side, restarts and
// how exceptions from a step are reported.
#include "platform/ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"

namespace zarn::platform {
namespace {

struct Report {
    std::int32_t code;
    std::string text;  // the what() text of code 5
    bool argIsNull;
};

// A worker whose Step runs a given function with the step's number (1, 2, ...)
// and that records every notification of its thread.
class ScriptedWorker : public ThreadManager {
public:
    explicit ScriptedWorker(std::uint32_t interval, std::function<void(ScriptedWorker&, int)> step = {})
        : m_step(std::move(step)) {
        SetStepInterval(interval);
    }
    ~ScriptedWorker() override { Stop(); }

    using ThreadManager::StopAfterThisStep;

    int Steps() const { return m_steps.load(); }
    int StopsRequested() const { return m_stopsRequested.load(); }
    // Blocks until `count` steps have begun.
    void WaitForSteps(int count) {
        while (m_steps.load() < count) m_stepped.Wait(kInfinite);
    }
    void WaitForFinish() { m_finished.Wait(kInfinite); }
    // Read only after Stop has joined the thread, or from the test while it runs.
    std::vector<Report> Reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

protected:
    void Step() override {
        const int number = m_steps.fetch_add(1) + 1;
        m_stepped.Set();
        if (m_step) m_step(*this, number);
    }
    void OnStopRequested() override { m_stopsRequested.fetch_add(1); }
    void OnThreadEvent(std::int32_t code, void* arg) override {
        {
            std::lock_guard lock(m_mutex);
            Report report{code, {}, arg == nullptr};
            if (code == StepException) report.text = static_cast<const char*>(arg);
            if (code == ThreadStarted || code == ThreadFinished) {
                EXPECT_EQ(arg, this);
            }
            m_reports.push_back(report);
        }
        if (code == ThreadFinished) m_finished.Set();
    }

private:
    std::function<void(ScriptedWorker&, int)> m_step;
    std::atomic<int> m_steps{0};
    std::atomic<int> m_stopsRequested{0};
    Event m_stepped{EventReset::Auto, false};
    Event m_finished{EventReset::Auto, false};
    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

std::vector<std::int32_t> Codes(const std::vector<Report>& reports) {
    std::vector<std::int32_t> codes;
    for (const Report& report : reports) codes.push_back(report.code);
    return codes;
}

TEST(ThreadManagerTest, StepsBackToBackWithoutPause) {
    ScriptedWorker worker(0);
    ASSERT_TRUE(worker.Start());
    worker.WaitForSteps(2000);
    worker.Stop();
    EXPECT_EQ(Codes(worker.Reports()), (std::vector<std::int32_t>{ThreadStarted, ThreadFinished}));
}

TEST(ThreadManagerTest, StopCutsAnEndlessPauseShort) {
    // With a pause that never ends by itself, Stop returning at all shows that it
    // woke the thread; repeating catches a wake-up lost between step and pause.
    // Every other round stops a thread that may not have stepped yet.
    ScriptedWorker worker(kInfinite);
    for (int round = 1; round <= 200; ++round) {
        const int before = worker.Steps();
        ASSERT_TRUE(worker.Start());
        if (round % 2 == 0) worker.WaitForSteps(before + 1);
        worker.Stop();
        EXPECT_LE(worker.Steps(), before + 1);
    }
}

TEST(ThreadManagerTest, APauseFollowsEveryStep) {
    ScriptedWorker worker(kInfinite);
    ASSERT_TRUE(worker.Start());
    worker.WaitForSteps(1);
    worker.Stop();
    EXPECT_EQ(worker.Steps(), 1);  // the second step would have come only after the pause
}

TEST(ThreadManagerTest, StepThatSetsTheStopFlagEndsTheThread) {
    ScriptedWorker worker(0, [](ScriptedWorker& self, int step) {
        if (step == 3) self.StopAfterThisStep();
    });
    ASSERT_TRUE(worker.Start());
    worker.WaitForFinish();
    EXPECT_EQ(worker.Steps(), 3);
    worker.Stop();  // joins a thread that has ended already
    EXPECT_EQ(worker.Steps(), 3);
    EXPECT_EQ(Codes(worker.Reports()), (std::vector<std::int32_t>{ThreadStarted, ThreadFinished}));
}

TEST(ThreadManagerTest, StartTwiceStopsTheFirstThreadBeforeTheSecond) {
    ScriptedWorker worker(1);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.Start());
    worker.Stop();
    // The first thread reported its end before the second began: never two at once.
    EXPECT_EQ(Codes(worker.Reports()),
              (std::vector<std::int32_t>{ThreadStarted, ThreadFinished, ThreadStarted, ThreadFinished}));
}

// The owner's Stop tells the derived class before it waits for the step under
// way (so that long work inside a step can end); a Start that ends an earlier
// thread is no stop of the owner's and says nothing.
TEST(ThreadManagerTest, OnlyTheOwnersStopIsAnnounced) {
    std::atomic<bool> told{false};
    ScriptedWorker worker(0, [&](ScriptedWorker& self, int) {
        // A step that runs until the stop is announced, as a long scan does.
        while (self.StopsRequested() == 0) told.wait(false);
    });
    ASSERT_TRUE(worker.Start());
    worker.WaitForSteps(1);
    EXPECT_EQ(worker.StopsRequested(), 0);
    std::thread stopper([&] { worker.Stop(); });
    // Wake the step once the announcement has come, whenever that is.
    while (worker.StopsRequested() == 0) std::this_thread::yield();
    told.store(true);
    told.notify_all();
    stopper.join();
    EXPECT_EQ(worker.StopsRequested(), 1);

    ScriptedWorker restarted(1);
    ASSERT_TRUE(restarted.Start());
    ASSERT_TRUE(restarted.Start());
    EXPECT_EQ(restarted.StopsRequested(), 0);
    restarted.Stop();
    EXPECT_EQ(restarted.StopsRequested(), 1);
}

TEST(ThreadManagerTest, StartAfterStopRunsAFreshThread) {
    ScriptedWorker worker(0);
    ASSERT_TRUE(worker.Start());
    worker.WaitForSteps(1);
    worker.Stop();
    const int before = worker.Steps();
    ASSERT_TRUE(worker.Start());
    worker.WaitForSteps(before + 5);
    worker.Stop();
    EXPECT_EQ(Codes(worker.Reports()),
              (std::vector<std::int32_t>{ThreadStarted, ThreadFinished, ThreadStarted, ThreadFinished}));
}

TEST(ThreadManagerTest, StopWithoutAThreadReturns) {
    ScriptedWorker worker(1);
    worker.Stop();
    worker.Stop();
    EXPECT_EQ(worker.Steps(), 0);
    EXPECT_TRUE(worker.Reports().empty());
}

TEST(ThreadManagerTest, ExceptionsFromAStepAreReportedAndSteppingGoesOn) {
    ScriptedWorker worker(0, [](ScriptedWorker& self, int step) {
        if (step == 1) throw std::runtime_error("disk on fire");
        if (step == 2) throw 42;
        self.StopAfterThisStep();
    });
    ASSERT_TRUE(worker.Start());
    worker.WaitForFinish();
    worker.Stop();
    EXPECT_EQ(worker.Steps(), 3);
    const std::vector<Report> reports = worker.Reports();
    ASSERT_EQ(Codes(reports), (std::vector<std::int32_t>{ThreadStarted, StepException, StepFailed, ThreadFinished}));
    EXPECT_EQ(reports[1].text, "disk on fire");
    EXPECT_TRUE(reports[2].argIsNull);
}

TEST(ThreadManagerTest, ThreadProcedureWithoutAnObjectReturnsOne) {
    EXPECT_EQ(ThreadManager::ThreadProcedure(nullptr), 1u);
}

TEST(ThreadManagerTest, DestructorStopsARunningWorker) {
    auto worker = std::make_unique<ScriptedWorker>(kInfinite);
    ASSERT_TRUE(worker->Start());
    worker->WaitForSteps(1);
    worker.reset();
}

}  // namespace
}  // namespace zarn::platform
