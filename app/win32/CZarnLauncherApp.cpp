// The launcher's window on Windows: prepares the process (common controls, OLE
// and the control host for the news pane), runs the dialog, and ends.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "app/LauncherSetup.h"
#include "app/LauncherWindow.h"
#include "app/win32/CExplorer2.h"
#include "app/win32/CZarnLauncherDlg.h"
#include "files/WirePath.h"

namespace zarn {
namespace {

// Started from Explorer, a console program gets a console of its own: the
// window does not need it. One shared with a command prompt stays.
void ReleaseOwnConsole() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace

int RunLauncherWindow(int&, char**, const LauncherOptions& options) {
    // The install folder is the working folder.
    LauncherSetup settled = SettleLauncherSetup(options);
    if (const auto* error = std::get_if<SetupError>(&settled)) {
        // Told before anything connects: nothing is downloaded.
        if (options.report) std::printf("error %s\n", Utf16ToUtf8(error->text).value_or("?").c_str());
        std::fflush(stdout);
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(error->text.c_str()), L"zarn-launcher",
                    MB_OK | MB_ICONERROR);
        return error->exitStatus;
    }
    if (!options.screenshot.empty())
        std::fputs("zarn-launcher: this window saves no picture of itself; --screenshot is left aside "
                   "(scripts/windows-window-picture takes one from outside)\n",
                   stderr);
    if (!options.report) ReleaseOwnConsole();

    win32::WindowSettings settings;
    settings.newsPage = Utf8ToUtf16(options.news.empty() ? DefaultNewsPage() : options.news).value_or(u"");
    settings.report = options.report;
    settings.update = std::move(std::get<UpdateSetup>(settled));

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The news pane is an ActiveX control: OLE on this thread, atl.dll's host.
    const bool oleReady = SUCCEEDED(OleInitialize(nullptr));
    if (!oleReady || !win32::CExplorer2::RegisterHost()) {
        std::fputs("zarn-launcher: the news pane's control host (atl.dll) is not available\n", stderr);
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
        std::fprintf(stderr, "zarn-launcher: the launcher window could not be created (error %lu)\n", error);
        return 1;
    }
    return 0;
}

}  // namespace zarn
