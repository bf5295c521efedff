#include "platform/StopSignals.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace zarn::platform {

namespace {

// The console's control handler runs on a thread the system starts for it.
std::mutex g_mutex;
std::function<void(int)> g_onSignal;

BOOL WINAPI OnConsoleControl(DWORD type) {
    std::function<void(int)> onSignal;
    {
        std::lock_guard lock(g_mutex);
        onSignal = g_onSignal;
    }
    if (!onSignal) return FALSE;
    // Ctrl+C and Ctrl+Break are the user's interrupt; closing the console,
    // logging off and shutting down ask the program to end.
    const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    onSignal(interrupt ? SIGINT : SIGTERM);
    return TRUE;
}

}  // namespace

StopSignalWatcher::~StopSignalWatcher() {
    if (!m_onSignal) return;
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    std::lock_guard lock(g_mutex);
    g_onSignal = nullptr;
}

bool StopSignalWatcher::Start(std::function<void(int)> onSignal) {
    {
        std::lock_guard lock(g_mutex);
        if (g_onSignal) return false;  // one watcher per process
        g_onSignal = onSignal;
    }
    if (::SetConsoleCtrlHandler(OnConsoleControl, TRUE) == 0) {
        std::lock_guard lock(g_mutex);
        g_onSignal = nullptr;
        return false;
    }
    m_onSignal = std::move(onSignal);
    return true;
}

}  // namespace zarn::platform
