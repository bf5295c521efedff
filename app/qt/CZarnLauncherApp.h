// The launcher's application object: it runs the launcher window as a modal
// dialog, destroys it, and the process ends. The dialog's loop is the only one.
#pragma once

#include <QApplication>

#include "app/LauncherOptions.h"
#include "app/LauncherWindow.h"
#include "app/qt/WindowOptions.h"

namespace zarn {

class CZarnLauncherApp : public QApplication {
    Q_OBJECT
public:
    // What the process must settle before the application object exists: the
    // web view shares OpenGL contexts, and as root (CI machines) its sandbox
    // cannot start, so it is switched off then, and only then.
    static void PrepareProcess();

    CZarnLauncherApp(int& argc, char** argv);

    // Runs the window until it ends in any way, destroys it (its worker is
    // stopped first), and returns the process's exit code, always 0.
    int InitInstance(const WindowOptions& options);
};

// RunLauncherWindow (app/LauncherWindow.h) is, for the Qt window:
// PrepareProcess, the application object, InitInstance.

}  // namespace zarn
