#include "app/CZarnLauncherApp.h"

#include <memory>

#include "app/CZarnLauncherDlg.h"
#include "app/LauncherResources.h"
#include "app/StartupReport.h"
#include "BuildSettings.h"
#include "net/ServerSettings.h"
#include "platform/UserIdentity.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds: the web engine (Chromium inside Qt WebEngine, not
// built with the sanitizer) frees some objects with a sized delete of another
// size, and keeps a few allocations, as do fontconfig and udev under it, until
// the process ends. Those are the libraries' own; our code is still checked.
// Options given in ASAN_OPTIONS or LSAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n"
           "leak:libudev.so\n"
           "leak:libdbus-1.so\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer builds: Qt and the web engine (Chromium) synchronise their
// threads through code that was not built with the sanitizer (their own
// atomics, futex locks, libevent), so their memory traffic would look like
// races. Accesses made by those libraries are left out; every access of our
// own code is still checked, and where our objects travel through Qt's event
// queue the hand-over is marked (ThreadHandOff.h).
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __tsan_default_suppressions() { return "race:libQt6WebEngineCore.so\n"; }
#endif

namespace zarn {

void CZarnLauncherApp::PrepareProcess() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (platform::RunningAsRoot()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

CZarnLauncherApp::CZarnLauncherApp(int& argc, char** argv) : QApplication(argc, argv) {
    setWindowIcon(LauncherIcon());
}

int CZarnLauncherApp::InitInstance(const WindowOptions& options) {
    StartupReport::Line("application");
    auto window = std::make_unique<CZarnLauncherDlg>(options);
    StartupReport::Line("window");
    window->DoModal();
    window.reset();
    return 0;
}

int RunLauncherWindow(int& argc, char** argv, const LauncherOptions& options) {
    SetServerSettings(options.server);
    if (options.report) StartupReport::Enable();
    WindowOptions window;
    window.newsPage = QUrl(QString::fromStdString(options.news.empty() ? DefaultNewsPage() : options.news));
    window.screenshotPath = QString::fromStdString(options.screenshot);

    CZarnLauncherApp::PrepareProcess();
    CZarnLauncherApp app(argc, argv);
    app.setApplicationVersion(QString::fromUtf8(build::kVersion.data(), build::kVersion.size()));
    return app.InitInstance(window);
}

}  // namespace zarn
