/*
 * Runs poll against a time limit counted from entry, so that repeated signals cannot stretch the
 * wait.
 */
#include "platform/PollWait.h"

#include <cerrno>
#include <climits>

#include "platform/Clock.h"
#include "platform/Event.h"

namespace zarn::platform {

int PollFor(pollfd* fds, nfds_t count, std::uint32_t timeoutMs) {
    const std::uint64_t start = TickCountMs();
    for (;;) {
        int wait = -1;
        if (timeoutMs != kInfinite) {
            // With 1000 ms allowed and an interruption after 300, the next poll gets 700.
            const std::uint64_t elapsed = TickCountMs() - start;
            const std::uint64_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
            wait = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        const int result = ::poll(fds, count, wait);
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace zarn::platform
