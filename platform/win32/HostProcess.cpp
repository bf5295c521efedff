#include "platform/HostProcess.h"

#include <windows.h>

namespace zarn::platform {

// Windows has no per-process limit of open files or sockets to raise.
std::uint64_t RaiseOpenFileLimit() { return 0; }

bool StderrIsTerminal() {
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return error != nullptr && error != INVALID_HANDLE_VALUE && ::GetFileType(error) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(error, &mode) != 0;
}

// A write to a closed pipe fails with an error on Windows; there is no signal to ignore.
void IgnoreBrokenPipe() {}

}  // namespace zarn::platform
