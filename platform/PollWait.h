// Internal to platform/: poll() with our millisecond time-outs, so that every
// wait of the socket layer treats kInfinite and interrupted calls the same way.
#pragma once

#include <poll.h>

#include <cstdint>

namespace zarn::platform {

// poll()'s result: > 0 ready, 0 timed out, -1 failed. Interruptions by signals
// are retried for the time that is left.
int PollFor(pollfd* fds, nfds_t count, std::uint32_t timeoutMs);

}  // namespace zarn::platform
