// The launcher's console front end (app/console/, with its output and exit
// statuses described in ConsoleFrontEnd.h): what main runs for --console.
#pragma once

#include "app/LauncherOptions.h"

namespace zarn {

// Runs one update with `options` applied, texts on the terminal, then starts
// the game; returns the process's exit status.
int RunConsoleLauncher(const LauncherOptions& options);

}  // namespace zarn
