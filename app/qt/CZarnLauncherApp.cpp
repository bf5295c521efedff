/*
 * Settles the update's setup first, then creates the application object, and ends in either an
 * error box or the modal window. A setup error is held in the variant until Qt exists to display
 * it. The error's own status or the window's 0 becomes the return value.
 */
#include "app/qt/CZarnLauncherApp.h"

#include <QMessageBox>
#include <QTimer>

#include <memory>
#include <utility>
#include <variant>

#include "BuildSettings.h"
#include "app/LauncherSetup.h"
#include "app/qt/CZarnLauncherDlg.h"
#include "app/qt/LauncherResources.h"
#include "app/qt/StartupReport.h"
#include "platform/UserIdentity.h"

namespace zarn {

void CZarnLauncherApp::PrepareProcess() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (platform::RunningAsRoot()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// QApplication keeps the reference to argc, so the caller's variable must outlive this object; a
// by-value parameter would dangle.
CZarnLauncherApp::CZarnLauncherApp(int& argc, char** argv) : QApplication(argc, argv) { setWindowIcon(LauncherIcon()); }

int CZarnLauncherApp::InitInstance(const WindowOptions& options) {
    StartupReport::Line("application");
    auto window = std::make_unique<CZarnLauncherDlg>(options);
    StartupReport::Line("window");
    window->DoModal();
    window.reset();
    return 0;
}

int RunLauncherWindow(int& argc, char** argv, const LauncherOptions& options) {
    if (options.report) StartupReport::Enable();
    // The install folder is the working folder.
    LauncherSetup settled = SettleLauncherSetup(options);

    CZarnLauncherApp::PrepareProcess();
    CZarnLauncherApp app(argc, argv);
    app.setApplicationVersion(QString::fromUtf8(build::kVersion.data(), build::kVersion.size()));
    if (const auto* error = std::get_if<SetupError>(&settled)) {
        // Told before anything connects: nothing is downloaded.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("zarn-launcher"), QString::fromStdU16String(error->text),
                        QMessageBox::Ok);
        // Plain text keeps characters such as < in the message from being read as markup.
        box.setTextFormat(Qt::PlainText);
        StartupReport::Line("error", box.text());
        if (!options.screenshot.empty()) {
            // The timer fires inside exec's loop below, and accept ends that loop, so a screenshot
            // run needs no click. With box as context, the callback is dropped once box is
            // destroyed.
            QTimer::singleShot(1000, &box, [&box, &options] {
                box.grab().save(QString::fromStdString(options.screenshot), "PNG");
                box.accept();
            });
        }
        box.exec();
        return error->exitStatus;
    }
    WindowOptions window;
    window.newsPage = QUrl(QString::fromStdString(options.news.empty() ? DefaultNewsPage() : options.news));
    window.screenshotPath = QString::fromStdString(options.screenshot);
    // SetupError has returned above; std::get throws if anything but an UpdateSetup is held.
    window.update = std::move(std::get<UpdateSetup>(settled));
    return app.InitInstance(window);
}

}  // namespace zarn
