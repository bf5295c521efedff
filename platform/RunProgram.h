// Running another program to its end, as the publisher runs minisign: with the
// caller's standard streams (so a password prompt reaches the terminal), and
// waiting for its exit status. Linux only: the launcher never needs it.
#pragma once

#include <string>
#include <vector>

namespace zarn::platform {

// Runs `program` (looked up in PATH when it has no slash) with `arguments`
// after its own name. Its exit status, or -1 when it could not be started or a
// signal ended it.
int RunProgramToEnd(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace zarn::platform
