// A few threads that run queued tasks in the order queued, with the two
// promises an unpacker needs from them: a task dropped before it began never
// runs, and once Withdraw returns nothing of a task runs any more (so the data
// it reads may go). The install pipeline keeps two: its decoders, one per
// core, and a few threads that wait on the disk while files are flushed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn {

class TaskPool {
public:
    // One piece of work; whoever queued it keeps it to wait for it or drop it.
    class Task {
        friend class TaskPool;
        enum class Stage { Queued, Running, Finished };
        std::function<void()> m_work;  // cleared once it has run or was dropped
        Stage m_stage = Stage::Queued;
    };

    explicit TaskPool(unsigned threads);
    // Tasks not begun are dropped; those under way finish first.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

    // Queues `work`; tasks begin in the order they were queued. `work` must
    // own or outlive what it touches: a dropped task is never run.
    std::shared_ptr<Task> Submit(std::function<void()> work);
    // Returns once `task` has run or was dropped.
    void Wait(const Task& task);
    // Drops `task` if it has not begun; a task under way runs on. Never waits.
    void Drop(Task& task);
    // Drops `task` if it has not begun, else waits for it: afterwards nothing
    // of it runs any more.
    void Withdraw(Task& task);

private:
    void Work();
    void FinishUnderLock(Task& task);

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_finished;
    std::deque<std::shared_ptr<Task>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;  // last: started once everything above exists
};

}  // namespace zarn
