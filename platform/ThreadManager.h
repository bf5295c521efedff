// The base of every worker: an object that owns one thread, and that thread
// calls the object's Step again and again until it is told to stop. Generic:
// the connection to the update server (net/cLocalUser) and the update worker
// (update/UpdateWorker) are two of its kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Event.h"

namespace zarn::platform {

// The codes a worker thread reports through OnThreadEvent.
enum ThreadEvent : std::int32_t {
    ThreadStarted = 0,   // argument: the object, before the first Step
    ThreadFinished = 1,  // argument: the object, after the last Step
    StepFailed = 4,      // Step threw something that is not a std::exception; argument: null
    StepException = 5,   // Step threw a std::exception; argument: its what() text (const char*)
};

class ThreadManager {
public:
    ThreadManager();
    // A derived class calls Stop first in its own destructor, before it releases
    // anything that its Step uses; this one then finds no thread left.
    virtual ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    // Stops and joins any earlier thread, then starts a new one and returns once
    // it runs. False when no thread could be created. Called by the owner only.
    bool Start();
    // Asks the thread to end after its current step and joins it. Called by the
    // owner only; a Step that blocks must be made to return by the owner.
    void Stop();
    // Ends a rest that the worker takes after an idle step (RestAfterThisStep)
    // at once; a wake-up that comes during a step cuts the next rest short, so
    // none is lost. Any thread may call it.
    void Wake() { m_wake.Set(); }

    // What the worker thread runs: steps until the stop flag is set. Returns 0,
    // or 1 for a null object (nothing is called then).
    static std::uint32_t ThreadProcedure(ThreadManager* self);

protected:
    // One unit of work, on the worker thread.
    virtual void Step() = 0;
    // A notification from the worker thread (ThreadEvent codes); does nothing here.
    virtual void OnThreadEvent(std::int32_t code, void* arg);
    // Called by Stop (not by Start) on the owner's thread before it waits for
    // the current step: a derived class ends long work inside its Step here.
    // Does nothing here.
    virtual void OnStopRequested() {}

    // The pause after each step, in milliseconds; 0 steps back to back. Set it
    // before Start.
    void SetStepInterval(std::uint32_t ms) { m_stepInterval = ms; }
    // From inside Step: the thread ends after the current step.
    void StopAfterThisStep() { m_stop.store(1); }
    // From inside Step, when it found nothing to do: after this step the thread
    // sleeps until Wake, Stop or `ms` milliseconds, whichever comes first, instead
    // of stepping again at once. The step interval still applies if longer.
    void RestAfterThisStep(std::uint32_t ms) { m_rest = ms; }

private:
    // Sets the stop flag and joins the thread, if there is one (Stop, and
    // Start for an earlier thread, which is no stop of the owner's).
    void EndThread();
    void PauseAfterStep();

    std::atomic<std::int32_t> m_stop{0};
    std::thread m_thread;
    std::unique_ptr<Event> m_started;  // exists only while Start runs
    std::uint32_t m_stepInterval = 1;
    std::uint32_t m_rest = 0;  // worker thread only
    Event m_wake{EventReset::Auto, false};
};

}  // namespace zarn::platform
