/*
 * Takes SIGINT and SIGTERM out of normal delivery and hands them to a callback on a thread of its
 * own. Start blocks the signals and opens two descriptors; Watch polls both, one for signals and
 * one that the destructor writes to when the thread must end.
 */
#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "platform/Event.h"
#include "platform/PollWait.h"

namespace zarn::platform {

namespace {

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void CloseIfOpen(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
}

}  // namespace

StopSignalWatcher::~StopSignalWatcher() {
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
        // The thread still polls both descriptors, so they may be closed only after it has ended.
        m_thread.join();
    }
    CloseIfOpen(m_signalFd);
    CloseIfOpen(m_stopFd);
}

bool StopSignalWatcher::Start(std::function<void(int)> onSignal) {
    if (m_thread.joinable()) return false;
    const sigset_t set = StopSignalSet();
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    // Blocking comes before the thread starts, which inherits the mask; a signalfd receives only
    // signals that are not delivered the normal way.
    if (m_signalFd == -1 || m_stopFd == -1 || ::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        CloseIfOpen(m_signalFd);
        CloseIfOpen(m_stopFd);
        return false;
    }
    // Set before the thread exists, since Watch reads it without a lock.
    m_onSignal = std::move(onSignal);
    try {
        m_thread = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        CloseIfOpen(m_signalFd);
        CloseIfOpen(m_stopFd);
        return false;
    }
    return true;
}

void StopSignalWatcher::Watch() {
    for (;;) {
        pollfd entries[2] = {{m_stopFd, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
        // The stop request is tested first, so a signal arriving together with it is not reported.
        if (PollFor(entries, 2, kInfinite) < 0 || entries[0].revents != 0) return;
        signalfd_siginfo info{};
        if (::read(m_signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
        m_onSignal(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace zarn::platform
