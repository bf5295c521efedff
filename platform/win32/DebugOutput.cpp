#include "platform/DebugOutput.h"

#include <windows.h>

#include <string>

namespace zarn::platform {

void DebugOutput(std::string_view text) {
    // One call per line, so that lines from different threads do not interleave.
    std::string line(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    ::OutputDebugStringA(line.c_str());
}

}  // namespace zarn::platform
