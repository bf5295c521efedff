#include "platform/ThreadManager.h"

#include <exception>
#include <new>

namespace zarn::platform {

ThreadManager::ThreadManager() = default;

ThreadManager::~ThreadManager() { Stop(); }

bool ThreadManager::Start() {
    EndThread();
    m_stop.store(0);
    m_started.reset(new (std::nothrow) Event(EventReset::Manual, false));
    if (!m_started) return false;
    try {
        m_thread = std::thread(&ThreadManager::ThreadProcedure, this);
    } catch (const std::exception&) {
        // std::system_error when the OS refuses a thread, std::bad_alloc without memory.
        m_started.reset();
        return false;
    }
    m_started->Wait(kInfinite);
    m_started.reset();
    return true;
}

void ThreadManager::Stop() {
    m_stop.exchange(1);
    OnStopRequested();
    EndThread();
}

void ThreadManager::EndThread() {
    m_stop.exchange(1);
    m_wake.Set();
    if (m_thread.joinable()) {
        // Called from the worker itself, a join would wait for ever: the flag is
        // set, and the next Stop or Start of the owner joins the thread.
        if (m_thread.get_id() == std::this_thread::get_id()) return;
        m_thread.join();
    }
    m_started.reset();
}

void ThreadManager::OnThreadEvent(std::int32_t, void*) {}

std::uint32_t ThreadManager::ThreadProcedure(ThreadManager* self) {
    if (self == nullptr) return 1;
    if (self->m_started) self->m_started->Set();
    self->OnThreadEvent(ThreadStarted, self);
    while (self->m_stop.load() == 0) {
        try {
            self->Step();
        } catch (const std::exception& error) {
            self->OnThreadEvent(StepException, const_cast<char*>(error.what()));
        } catch (...) {
            self->OnThreadEvent(StepFailed, nullptr);
        }
        self->PauseAfterStep();
    }
    self->OnThreadEvent(ThreadFinished, self);
    return 0;
}

void ThreadManager::PauseAfterStep() {
    const std::uint32_t rest = m_rest;
    m_rest = 0;
    if (rest > m_stepInterval) {
        // A rest keeps wake-ups that arrived during the step: the auto-reset
        // event is still set then, and the wait returns at once.
        if (m_stop.load() == 0) m_wake.Wait(rest);
        return;
    }
    if (m_stepInterval == 0) return;
    m_wake.Reset();
    // Stop sets the flag before it signals: a signal that the reset swallowed
    // left the flag set, so look again before sleeping.
    if (m_stop.load() != 0) return;
    m_wake.Wait(m_stepInterval);
}

}  // namespace zarn::platform
