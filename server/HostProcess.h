// The two facts about its own process that the server needs from the OS. This is
// the server's only file with OS headers; it belongs in platform/ once that layer
// offers process limits and terminal checks.
#pragma once

#include <cstdint>

namespace zarn::server {

// Raises the soft limit of open files to the hard limit, so that thousands of
// idle launchers can stay connected. Returns the limit now in force.
std::uint64_t RaiseOpenFileLimit();

// True when stderr is a terminal (then progress is drawn as a bar).
bool StderrIsTerminal();

}  // namespace zarn::server
