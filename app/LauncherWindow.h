// The launcher's window front end, whichever the build has (the Qt window on
// Linux, the Win32 dialog on Windows): what main runs without --console.
#pragma once

#include "app/LauncherOptions.h"

namespace zarn {

// Runs one update in the window with `options` applied, until the window ends;
// returns the process's exit status.
int RunLauncherWindow(int& argc, char** argv, const LauncherOptions& options);

}  // namespace zarn
