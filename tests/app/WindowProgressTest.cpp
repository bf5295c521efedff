// The launcher window under a real X server (Xvfb): the Cancel button's hover
// picture on the real dialog, with the real pointer moved over it, and the
// whole update's progress in both layouts and all three languages, kept as
// pictures in the build folder (tests/screenshots/).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>

#include "app/ProgressText.h"
#include "app/Texts.h"
#include "app/qt/CExplorer2.h"
#include "app/qt/CZarnLauncherApp.h"
#include "app/qt/CZarnLauncherDlg.h"
#include "app/qt/MyButton.h"
#include "app/qt/UpdateEvents.h"
#include "net/cLocalUser.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempDir.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// True when the button's picture shows skin bitmap `id` in its left 20 columns
// (where the caption never reaches).
bool ShowsBitmap(const QImage& image, int id) {
    const QImage bitmap = QImage(QStringLiteral(":/bitmaps/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < 20; ++x) {
            if (image.pixel(x, y) != bitmap.pixel(x, y)) return false;
        }
    }
    return true;
}

QImage Picture(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

}  // namespace

class WindowProgressTest : public QObject {
    Q_OBJECT
public:
    static void initMain() { CZarnLauncherApp::PrepareProcess(); }

private slots:
    // The real dialog, started as the launcher starts it: once the news pane
    // exists it has the focus, so the pointer over Cancel shows the hot picture.
    void hoverShowsTheHotPictureOnTheRealWindow() {
        test::TempDir folder;
        folder.Write("Game/lang.sav", std::string("\0\0\0\0", 4));
        const test::ScopedWorkingFolder cwd(folder.Path());
        // A server that accepts and then says nothing keeps the update waiting.
        test::ScriptedServer server([](test::ScriptedConnection& connection) {
            if (connection.Handshake()) connection.WaitForClose();
        });
        auto window = std::make_unique<CZarnLauncherDlg>(
            WindowOptions{.newsPage = QUrl(QStringLiteral("about:blank")),
                          .update = {.connect = TcpConnectionFactory(test::LoopbackServer(server.Port()))}});
        window->OnInitDialog();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        auto* button = window->findChild<MyButton*>(QStringLiteral("cancel"));
        QVERIFY(button);
        QTRY_VERIFY_WITH_TIMEOUT(window->findChild<CExplorer2*>(QStringLiteral("news")) != nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(window->focusWidget() != nullptr && window->focusWidget() != button, 10000);
        QVERIFY(!button->hasFocus());

        QTest::mouseMove(window.get(), QPoint(20, 20));
        QTRY_VERIFY(!button->underMouse());
        QTRY_VERIFY(ShowsBitmap(Picture(*button), 137));
        QTest::mouseMove(button, button->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(button->underMouse(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsBitmap(Picture(*button), 138), 5000);
        QTest::mouseMove(window.get(), QPoint(20, 20));
        QTRY_VERIFY_WITH_TIMEOUT(ShowsBitmap(Picture(*button), 137), 5000);
        window.reset();
    }

    // Both layouts in the three languages, mid-update: the status line as
    // today, the figures on the whole-update bar. The pictures go to
    // tests/screenshots/ in the build folder.
    void progressInBothLayoutsAndThreeLanguages_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("language");
        const char* const languages[] = {"en", "ru", "uk"};
        for (const int layout : {static_cast<int>(ProgressLayout::OneBar), static_cast<int>(ProgressLayout::TwoBars)}) {
            for (int language = 0; language < 3; ++language) {
                const std::string name = std::string(layout == 0 ? "one-bar-" : "two-bars-") + languages[language];
                QTest::newRow(name.c_str()) << layout << language;
            }
        }
    }
    void progressInBothLayoutsAndThreeLanguages() {
        QFETCH(int, layout);
        QFETCH(int, language);
        g_language.store(language);
        WindowOptions options{.newsPage = QUrl(QStringLiteral("about:blank"))};
        options.progressLayout = static_cast<ProgressLayout>(layout);
        CZarnLauncherDlg window(options);
        window.ApplyLanguage();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        constexpr std::uint64_t kMiB = 1024 * 1024;
        const OverallProgress progress{312 * kMiB, 1480 * kMiB, 11 * kMiB + 400 * 1024, 102};
        QCoreApplication::postEvent(
            &window, new UpdateTextEvent(kUpdateStatusEvent,
                                         std::make_unique<std::u16string>(StatusText(kTextUpdatingFile, 3, 7))));
        QCoreApplication::postEvent(&window, new UpdateProgressEvent(1000000, 40));
        QCoreApplication::postEvent(&window, new UpdateOverallEvent(progress));
        auto* overall = window.findChild<QProgressBar*>(QStringLiteral("overall"));
        auto* file = window.findChild<QProgressBar*>(QStringLiteral("progress"));
        auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(overall && file && status);
        QTRY_COMPARE(overall->format(), QString::fromStdU16String(ProgressText(progress, language)));
        QCOMPARE(status->text(), QString::fromStdU16String(StatusText(kTextUpdatingFile, 3, 7)));
        QCOMPARE(overall->value(), 210);  // 312 of 1480, in permille
        QCOMPARE(file->isVisible(), layout == static_cast<int>(ProgressLayout::TwoBars));
        QTest::qWait(100);

        QDir().mkpath(QStringLiteral(ZARN_SCREENSHOT_FOLDER));
        const QString path = QStringLiteral(ZARN_SCREENSHOT_FOLDER "/progress-%1.png").arg(QTest::currentDataTag());
        QVERIFY(window.grab().save(path, "PNG"));
    }
};

}  // namespace zarn

QTEST_MAIN(zarn::WindowProgressTest)
#include "WindowProgressTest.moc"
