// The launcher's window on Windows: prepares the process (common controls, OLE
// and the control host for the news pane), runs the dialog, and ends.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <variant>

#include "app/LauncherSetup.h"
#include "app/LauncherWindow.h"
#include "app/Texts.h"
#include "app/win32/ApplicationTitle.h"
#include "app/win32/CExplorer2.h"
#include "app/win32/CZarnLauncherDlg.h"
#include "files/WirePath.h"

namespace zarn {
namespace {

// The arguments this run was started with, without the program's own name:
// what the restart manager passes again when it restarts the launcher.
const wchar_t* ArgumentsAfterProgram() {
    const wchar_t* line = GetCommandLineW();
    const bool quoted = *line == L'"';
    if (quoted) ++line;
    while (*line != L'\0' && (quoted ? *line != L'"' : *line != L' ' && *line != L'\t')) ++line;
    if (quoted && *line == L'"') ++line;
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

// The system may restart the launcher after an update of Windows ended it, or
// after it crashed: with its own arguments, and nothing else asked of it (no
// recovery of data: the update picks up where it stopped by itself).
void RegisterForRestart() {
    const wchar_t* arguments = ArgumentsAfterProgram();
    if (wcslen(arguments) < RESTART_MAX_CMD_LINE) RegisterApplicationRestart(arguments, 0);
}

}  // namespace

int RunLauncherWindow(int&, char**, const LauncherOptions& options) {
    // The install folder is the working folder.
    LauncherSetup settled = SettleLauncherSetup(options);
    if (const auto* error = std::get_if<SetupError>(&settled)) {
        // Told before anything connects: nothing is downloaded.
        if (options.report) std::printf("error %s\n", Utf16ToUtf8(error->text).value_or("?").c_str());
        std::fflush(stdout);
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(error->text.c_str()),
                    reinterpret_cast<const wchar_t*>(win32::ApplicationTitle().c_str()), MB_OK | MB_ICONERROR);
        return error->exitStatus;
    }
    if (!options.screenshot.empty())
        std::fputs("ZarnLauncher: this window saves no picture of itself; --screenshot is left aside "
                   "(scripts/windows-window-picture takes one from outside)\n",
                   stderr);
    RegisterForRestart();

    win32::WindowSettings settings;
    settings.newsPage = Utf8ToUtf16(options.news.empty() ? DefaultNewsPage() : options.news).value_or(u"");
    settings.report = options.report;
    settings.update = std::move(std::get<UpdateSetup>(settled));

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The news pane is an ActiveX control: OLE on this thread, atl.dll's host.
    const bool oleReady = SUCCEEDED(OleInitialize(nullptr));
    if (!oleReady || !win32::CExplorer2::RegisterHost()) {
        std::fputs("ZarnLauncher: the news pane's control host (atl.dll) is not available\n", stderr);
        if (oleReady) OleUninitialize();
        return 1;
    }
    INT_PTR result = 0;
    DWORD error = 0;
    {
        win32::CZarnLauncherDlg window(std::move(settings));
        result = window.DoModal();
        error = GetLastError();
    }
    OleUninitialize();
    if (result == -1) {
        std::fprintf(stderr, "ZarnLauncher: the launcher window could not be created (error %lu)\n", error);
        return 1;
    }
    return 0;
}

}  // namespace zarn
