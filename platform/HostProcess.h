// Facts about the running process that a long-running server needs from the OS.
#pragma once

#include <cstdint>

namespace zarn::platform {

// Raises the soft limit of open files to the hard limit, so that thousands of
// idle launchers can stay connected. Returns the limit now in force.
std::uint64_t RaiseOpenFileLimit();

// True when stderr is a terminal (then progress is drawn as a bar).
bool StderrIsTerminal();

// Writing to a pipe whose reader has gone then fails with an error instead of
// ending the process, so that a driver that stops reading our output cannot
// cut an install short.
void IgnoreBrokenPipe();

}  // namespace zarn::platform
