/*
 * Adjusts and queries process-wide state through POSIX calls.
 */
#include <csignal>
#include "platform/HostProcess.h"

#include <sys/resource.h>
#include <unistd.h>

namespace zarn::platform {

std::uint64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A refused raise leaves `limit` unchanged, so the value returned is still the one in
        // force; 0 means the limit could not be read.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zarn::platform
