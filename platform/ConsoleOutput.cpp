#include "platform/ConsoleOutput.h"

namespace zarn::platform {

// A program started from a terminal has its output there already.
void ConnectConsoleOutput(bool) {}

}  // namespace zarn::platform
