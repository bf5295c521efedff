/*
 * Takes the windowed launcher from parsed options to an exit status. RunLauncherWindow first
 * settles the server, rate limit and window options as plain data, then prepares the process and
 * constructs the application. A bad rate ends in one error box and kExitUsage; otherwise
 * InitInstance shows the dialog and blocks until it closes.
 */
#include "app/CZarnLauncherApp.h"

#include <QMessageBox>
#include <QTimer>

#include <memory>

#include "app/CZarnLauncherDlg.h"
#include "app/DownloadSettings.h"
#include "app/Texts.h"
#include "app/LauncherResources.h"
#include "app/StartupReport.h"
#include "BuildSettings.h"
#include "net/ServerSettings.h"
#include "platform/UserIdentity.h"
#include "update/PublisherKeys.h"

namespace zarn {

void CZarnLauncherApp::PrepareProcess() {
    // Qt reads this attribute while the application object is constructed, so PrepareProcess has
    // to run before that constructor.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium, inside Qt WebEngine, refuses to start as root while its sandbox is on.
    if (platform::RunningAsRoot()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

CZarnLauncherApp::CZarnLauncherApp(int& argc, char** argv) : QApplication(argc, argv) { setWindowIcon(LauncherIcon()); }

int CZarnLauncherApp::InitInstance(const WindowOptions& options) {
    StartupReport::Line("application");
    auto window = std::make_unique<CZarnLauncherDlg>(options);
    StartupReport::Line("window");
    window->DoModal();
    // The dialog goes while the QApplication still exists, which widgets need.
    window.reset();
    return 0;
}

int RunLauncherWindow(int& argc, char** argv, const LauncherOptions& options) {
    SetServerSettings(options.server);
    if (options.report) StartupReport::Enable();
    WindowOptions window;
    DownloadSettings download;
    std::string badValue;
    std::string source;
    // The install folder is the working folder.
    const bool rateOk = SettleDownloadSettings(options.limitRate, ".", download, badValue, source);
    // After a failed settle this is still 0. The failure is shown further down because a message
    // box needs the application object.
    window.limitRate = download.limitRate;
    window.newsPage = QUrl(QString::fromStdString(options.news.empty() ? DefaultNewsPage() : options.news));
    window.screenshotPath = QString::fromStdString(options.screenshot);
    window.verify = options.verify;
    window.publisherKeys = ParsePublisherKeys(build::kPublisherKeys);

    CZarnLauncherApp::PrepareProcess();
    CZarnLauncherApp app(argc, argv);
    app.setApplicationVersion(QString::fromUtf8(build::kVersion.data(), build::kVersion.size()));
    if (!rateOk) {
        // Told before anything connects: nothing is downloaded.
        SettleLanguage();
        QMessageBox box(QMessageBox::Critical, QStringLiteral("zarn-launcher"),
                        QString::fromStdU16String(BadRateLimitText(badValue, source)), QMessageBox::Ok);
        // The text quotes what the player typed, which Qt might otherwise render as rich text.
        box.setTextFormat(Qt::PlainText);
        StartupReport::Line("error", box.text());
        if (!options.screenshot.empty()) {
            // Runs inside box.exec() below, so the captured references are still alive.
            QTimer::singleShot(1000, &box, [&box, &options] {
                box.grab().save(QString::fromStdString(options.screenshot), "PNG");
                box.accept();
            });
        }
        box.exec();
        return kExitUsage;
    }
    return app.InitInstance(window);
}

}  // namespace zarn
