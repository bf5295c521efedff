#include "platform/DebugOutput.h"

#include <sys/uio.h>
#include <unistd.h>

namespace zarn::platform {

void DebugOutput(std::string_view text) {
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
    const int count = (!text.empty() && text.back() == '\n') ? 1 : 2;
    // Nothing sensible can be done when the diagnostic channel itself fails.
    [[maybe_unused]] const ssize_t written = ::writev(STDERR_FILENO, parts, count);
}

}  // namespace zarn::platform
