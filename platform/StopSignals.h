// SIGINT and SIGTERM as news for the program instead of an abrupt end: the
// console launcher turns them into Cancel, so that a file being installed is
// finished before the process ends.
#pragma once

#include <functional>
#include <thread>

namespace zarn::platform {

class StopSignalWatcher {
public:
    StopSignalWatcher() = default;
    // Ends the watching thread; signals that come later stay blocked and pending.
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

    // Blocks SIGINT and SIGTERM for the calling thread and every thread it
    // starts from now on, so that only the watcher sees them, and starts a
    // thread that calls `onSignal` with the number of each, on that thread. Call
    // it before any other thread exists. False, with nothing changed, when the
    // signals cannot be watched.
    bool Start(std::function<void(int)> onSignal);

private:
    void Watch();

    int m_signalFd = -1;
    int m_stopFd = -1;
    std::function<void(int)> m_onSignal;
    std::thread m_thread;
};

}  // namespace zarn::platform
