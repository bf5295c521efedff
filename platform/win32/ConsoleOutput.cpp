#include "platform/ConsoleOutput.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace zarn::platform {
namespace {

bool LeadsSomewhere(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return LeadsSomewhere(which) && ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// The console may be the command prompt's: its code page is given back when
// the launcher ends.
UINT g_previousCodePage = 0;
void RestoreCodePage() { ::SetConsoleOutputCP(g_previousCodePage); }

void SpeakUtf8() {
    g_previousCodePage = ::GetConsoleOutputCP();
    if (g_previousCodePage == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
    std::atexit(RestoreCodePage);
}

// A stream that leads nowhere is reopened on the console, as the C runtime
// would have set it up for a console program.
void ReopenOnConsole(std::FILE* stream, DWORD which) {
    if (LeadsSomewhere(which)) return;
    if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
    std::setvbuf(stream, nullptr, stream == stderr ? _IONBF : _IOLBF, BUFSIZ);
    // Keeps the handle the console front end asks about in step with the stream.
    ::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

void ConnectConsoleOutput(bool openIfNone) {
    const bool outputLeads = LeadsSomewhere(STD_OUTPUT_HANDLE);
    const bool errorsLead = LeadsSomewhere(STD_ERROR_HANDLE);
    if (!outputLeads || !errorsLead) {
        // The prompt it was typed at, else (started from Explorer) a console of
        // its own when the run is meant to be read.
        if (!::AttachConsole(ATTACH_PARENT_PROCESS) && !(openIfNone && ::AllocConsole())) return;
        ReopenOnConsole(stdout, STD_OUTPUT_HANDLE);
        ReopenOnConsole(stderr, STD_ERROR_HANDLE);
    }
    // Pipes and files get the UTF-8 bytes as they are; a console needs its
    // code page set to read them so.
    if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) SpeakUtf8();
}

}  // namespace zarn::platform
