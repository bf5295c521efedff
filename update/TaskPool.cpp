/*
 * Runs queued closures on a fixed set of threads. One mutex guards the queue and every task's
 * stage, which goes from Queued to Running to Finished, or straight to Finished when dropped.
 * Waiters share one condition variable and recheck their own task's stage.
 */
#include "update/TaskPool.h"

#include <utility>

namespace zarn {

TaskPool::TaskPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const std::shared_ptr<Task>& task : m_queue)
            if (task->m_stage == Task::Stage::Queued) FinishUnderLock(*task);
        m_queue.clear();
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

std::shared_ptr<TaskPool::Task> TaskPool::Submit(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    task->m_work = std::move(work);
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(task);
    }
    m_work.notify_one();
    return task;
}

void TaskPool::Wait(const Task& task) {
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return task.m_stage == Task::Stage::Finished; });
}

void TaskPool::Drop(Task& task) {
    std::lock_guard lock(m_mutex);
    // The entry stays in m_queue; Work skips it when it surfaces.
    if (task.m_stage == Task::Stage::Queued) FinishUnderLock(task);
}

void TaskPool::Withdraw(Task& task) {
    std::unique_lock lock(m_mutex);
    if (task.m_stage == Task::Stage::Queued) FinishUnderLock(task);
    // A task that withdraws itself would wait here forever.
    m_finished.wait(lock, [&] { return task.m_stage == Task::Stage::Finished; });
}

void TaskPool::FinishUnderLock(Task& task) {
    task.m_stage = Task::Stage::Finished;
    // What the work held (its data, its results' owners) goes now, not when
    // the last owner of the task lets go of it.
    task.m_work = nullptr;
    // Waking just one could pick a waiter for another task.
    m_finished.notify_all();
}

void TaskPool::Work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        const std::shared_ptr<Task> task = std::move(m_queue.front());
        m_queue.pop_front();
        if (task->m_stage != Task::Stage::Queued) continue;  // dropped
        task->m_stage = Task::Stage::Running;
        // Taken out so that the closure runs without the lock and may itself call Submit or Drop.
        std::function<void()> work = std::move(task->m_work);
        lock.unlock();
        work();
        // Destroys the captures before Finished is set, so Withdraw returns after they are gone.
        work = nullptr;
        lock.lock();
        FinishUnderLock(*task);
    }
}

}  // namespace zarn
