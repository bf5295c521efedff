// The debugger output: the program's only diagnostic channel. On Linux it is
// standard error, one line per call.
#pragma once

#include <string_view>

namespace zarn::platform {

// Writes `text` as one line (a newline is added when it has none), in a single
// write so that lines from different threads do not interleave.
void DebugOutput(std::string_view text);

}  // namespace zarn::platform
