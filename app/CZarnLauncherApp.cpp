#include "app/CZarnLauncherApp.h"

#include <memory>

#include "app/CZarnLauncherDlg.h"
#include "app/LauncherResources.h"
#include "platform/UserIdentity.h"

namespace zarn {

void CZarnLauncherApp::PrepareProcess() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (platform::RunningAsRoot()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

CZarnLauncherApp::CZarnLauncherApp(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(LauncherIcon());
}

int CZarnLauncherApp::InitInstance(const WindowOptions& options) {
    auto window = std::make_unique<CZarnLauncherDlg>(options);
    window->DoModal();
    window.reset();
    return 0;
}

int RunLauncherWindow(int& argc, char** argv, const WindowOptions& options) {
    CZarnLauncherApp::PrepareProcess();
    CZarnLauncherApp app(argc, argv);
    return app.InitInstance(options);
}

}  // namespace zarn
