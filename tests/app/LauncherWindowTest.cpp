// The launcher window on Qt's offscreen platform: its layout, the handlers of
// the four events the update worker posts, the ways the dialog ends, and its
// worker against the real update server (or a port nobody listens on).
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "app/qt/CExplorer2.h"
#include "app/qt/CZarnLauncherApp.h"
#include "app/qt/CZarnLauncherDlg.h"
#include "app/qt/MyButton.h"
#include "app/qt/UpdateEvents.h"
#include "files/SafeFileWriter.h"
#include "net/cLocalUser.h"
#include "platform/Socket.h"
#include "tests/app/RecordingGame.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedWorkingFolder.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestData.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

const std::string kEnglish("\0\0\0\0", 4);

// A port on 127.0.0.1 that nobody listens on: one the system handed out and that was closed again.
std::uint16_t ClosedPort() {
    std::uint16_t port = 0;
    { const platform::SocketHandle listener = platform::ListenLoopback(port); }
    return port;
}

// What a message box showed before the test closed it.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Closes the next message box that opens (while the window's handler waits in
// it), after noting what it shows and running `whileOpen` with it on screen.
class MessageBoxCloser {
public:
    explicit MessageBoxCloser(std::function<void()> whileOpen = {}) : m_whileOpen(std::move(whileOpen)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { CloseIfOpen(); });
        m_timer.start(10);
    }
    const std::optional<ShownBox>& Shown() const { return m_shown; }

private:
    void CloseIfOpen() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || m_shown) return;
        m_shown = ShownBox{box->windowTitle(), box->text(), box->standardButtons()};
        if (m_whileOpen) m_whileOpen();
        box->accept();
    }

    std::function<void()> m_whileOpen;
    std::optional<ShownBox> m_shown;
    QTimer m_timer;
};

// A window without news whose update connects to 127.0.0.1:`port` (by default
// a port nobody listens on).
WindowOptions NoNews(std::uint16_t port = ClosedPort()) {
    return {.newsPage = QUrl(QStringLiteral("about:blank")),
            .update = {.connect = TcpConnectionFactory(test::LoopbackServer(port))}};
}

// The white caption's pixels in a picture of the button, within its skin
// bitmap (the control's last columns show what lies behind it).
QRect CaptionBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < 112; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::min({pixel.red(), pixel.green(), pixel.blue()}) > 200) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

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

}  // namespace

class LauncherWindowTest : public QObject {
    Q_OBJECT
public:
    // Before the application object: what the web view needs.
    static void initMain() { CZarnLauncherApp::PrepareProcess(); }

private slots:
    void init() {
        m_folder = std::make_unique<test::TempDir>();
        m_cwd = std::make_unique<test::ScopedWorkingFolder>(m_folder->Path());
    }
    void cleanup() {
        m_cwd.reset();
        m_folder.reset();
    }

    void layoutFollowsTheDesignInPixels_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("cancel") << "cancel" << QRect(342, 486, 117, 37);
        QTest::newRow("progress") << "progress" << QRect(12, 416, 776, 29);
        QTest::newRow("status") << "status" << QRect(110, 457, 585, 21);
    }
    void layoutFollowsTheDesignInPixels() {
        QFETCH(QString, control);
        QFETCH(QRect, geometry);
        CZarnLauncherDlg window(NoNews());
        QCOMPARE(window.size(), QSize(801, 540));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.windowFlags().testFlag(Qt::Window));
        auto* widget = window.findChild<QWidget*>(control);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
    }

    // The web engine takes a while to start: the page is asked for only once
    // the window has been painted, so the window shows at once.
    void newsPaneComesAfterTheFirstPaint() {
        // A server that takes the connection and never answers keeps the
        // update waiting (for 8 s, then it fails: the box is closed then).
        std::uint16_t port = 0;
        const platform::SocketHandle silent = platform::ListenLoopback(port);
        MessageBoxCloser closer;
        CZarnLauncherDlg window(NoNews(port));
        window.OnInitDialog();
        QVERIFY(!window.findChild<CExplorer2*>("news"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.findChild<CExplorer2*>("news"));
        auto* news = window.findChild<CExplorer2*>("news");
        QCOMPARE(news->geometry(), QRect(8, 140, 781, 266));
        QSignalSpy loaded(news, &CExplorer2::loadFinished);
        QVERIFY(loaded.wait(20000));
        QCOMPARE(news->url(), QUrl(QStringLiteral("about:blank")));
    }

    void initDialogSettlesLanguageCoversTheWindowAndStartsEmpty() {
        m_folder->Write("Game/lang.sav", std::string("\2\0\0\0", 4));
        CZarnLauncherDlg window(NoNews());
        window.OnInitDialog();
        QCOMPARE(window.findChild<QLabel*>("background")->geometry(), window.rect());
        QCOMPARE(window.findChild<MyButton*>("cancel")->Caption(), QStringLiteral("Відміна"));
        QCOMPARE(window.findChild<QLabel*>("status")->text(), QString());
    }

    void statusEventReplacesTheLineAndIgnoresAMissingText() {
        CZarnLauncherDlg window(NoNews());
        auto* status = window.findChild<QLabel*>("status");
        PostText(window, kUpdateStatusEvent, u"Connecting to the update server ...");
        QCOMPARE(status->text(), QStringLiteral("Connecting to the update server ..."));
        PostText(window, kUpdateStatusEvent, u"Обновление файла 2/7");
        QCOMPARE(status->text(), QStringLiteral("Обновление файла 2/7"));
        PostText(window, kUpdateStatusEvent, std::nullopt);
        QCOMPARE(status->text(), QStringLiteral("Обновление файла 2/7"));
    }

    void errorEventWithoutTextDoesNothing() {
        CZarnLauncherDlg window(NoNews());
        QSignalSpy finished(&window, &QDialog::finished);
        MessageBoxCloser closer;
        PostText(window, kUpdateErrorEvent, std::nullopt);
        QTest::qWait(50);
        QVERIFY(!closer.Shown());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(window.findChild<QLabel*>("status")->text(), QString());
    }

    void progressShowsTheCurrentFileAndStopsFull_data() {
        QTest::addColumn<uint>("packedSize");
        QTest::addColumn<int>("chunkCount");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("size known, nothing yet") << 30000u << 0 << 30000 << 0;
        QTest::newRow("one chunk") << 30000u << 1 << 30000 << 12288;
        QTest::newRow("last chunk only partly used") << 30000u << 3 << 30000 << 30000;
        QTest::newRow("whole multiple of the chunk") << 36864u << 3 << 36864 << 36864;
        QTest::newRow("empty file") << 0u << 0 << 1 << 1;
        QTest::newRow("larger than an int, full") << 0xFFFFFFFFu << 349526 << 0x7FFFFFFF << 0x7FFFFFFF;
        QTest::newRow("larger than an int, half") << 0xFFFFFFFFu << 174763 << 0x7FFFFFFF << 1073743872;
    }
    void progressShowsTheCurrentFileAndStopsFull() {
        QFETCH(uint, packedSize);
        QFETCH(int, chunkCount);
        QFETCH(int, maximum);
        QFETCH(int, value);
        CZarnLauncherDlg window(NoNews());
        QCoreApplication::postEvent(&window, new UpdateProgressEvent(packedSize, chunkCount));
        QCoreApplication::sendPostedEvents(&window);
        auto* progress = window.findChild<QProgressBar*>("progress");
        QCOMPARE(progress->minimum(), 0);
        QCOMPARE(progress->maximum(), maximum);
        QCOMPARE(progress->value(), value);
    }

    // The engine's own error, from a port nobody listens on: the worker is
    // stopped before the box opens, the status line shows the error word, the
    // box the engine's text under the program's name, and the dialog ends.
    void errorStopsTheWorkerShowsTheTextAndEndsTheDialog() {
        m_folder->Write("Game/lang.sav", kEnglish);
        CZarnLauncherDlg window(NoNews());
        QSignalSpy finished(&window, &QDialog::finished);
        QString statusWhileOpen;
        int stepsWhileOpen = -1;
        MessageBoxCloser closer([&] {
            statusWhileOpen = window.findChild<QLabel*>("status")->text();
            const std::uint64_t before = window.Worker().StepsTaken();
            // A running worker steps at least every 100 ms even when idle.
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            stepsWhileOpen = static_cast<int>(window.Worker().StepsTaken() - before);
        });
        QVERIFY(window.OnInitDialog());
        QTRY_VERIFY_WITH_TIMEOUT(closer.Shown().has_value(), 20000);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(stepsWhileOpen, 0);
        QCOMPARE(statusWhileOpen, QStringLiteral("Error"));
        QCOMPARE(closer.Shown()->text, QStringLiteral("No connection to the update server"));
        QCOMPARE(closer.Shown()->title, QStringLiteral("LauncherWindowTest"));
        QCOMPARE(closer.Shown()->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void doneStartsTheGameAndEndsTheDialog() {
        m_folder->Write("Game/KoltGame.exe", test::kRecordingGameScript);
        fs::permissions(m_folder->Path() / "Game/KoltGame.exe", static_cast<fs::perms>(0755));
        CZarnLauncherDlg window(NoNews());
        QSignalSpy finished(&window, &QDialog::finished);
        QCoreApplication::postEvent(&window, new QEvent(static_cast<QEvent::Type>(kUpdateDoneEvent)));
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(finished.count(), 1);
        test::GameLaunchRecord record;
        QTRY_VERIFY(test::ReadGameLaunchRecord(m_folder->Path() / "Game", record));
        QCOMPARE(record.arguments.size(), std::size_t(1));
        QCOMPARE(record.arguments[0].size(), std::size_t(14));
    }

    void doneWithoutTheGameTellsInRussianAndStaysOpen() {
        m_folder->Write("Game/lang.sav", kEnglish);
        CZarnLauncherDlg window(NoNews());
        QSignalSpy finished(&window, &QDialog::finished);
        MessageBoxCloser closer;
        QCoreApplication::postEvent(&window, new QEvent(static_cast<QEvent::Type>(kUpdateDoneEvent)));
        QCoreApplication::sendPostedEvents(&window);
        QVERIFY(closer.Shown());
        QCOMPARE(closer.Shown()->text, QStringLiteral("Не удалось запустить игру. Error=2"));
        QCOMPARE(closer.Shown()->title, QStringLiteral("LauncherWindowTest"));
        QCOMPARE(finished.count(), 0);
    }

    void cancelEscapeAndCloseEndTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel button") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close") << "close";
    }
    void cancelEscapeAndCloseEndTheDialog() {
        QFETCH(QString, how);
        CZarnLauncherDlg window(NoNews());
        QSignalSpy finished(&window, &QDialog::finished);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (how == "cancel") QTest::mouseClick(window.findChild<MyButton*>("cancel"), Qt::LeftButton);
        if (how == "escape") QTest::keyClick(&window, Qt::Key_Escape);
        if (how == "close") window.close();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!window.isVisible());
    }

    void buttonPaintsItsThreeBitmapsAndShiftsTheCaptionWhilePressed() {
        // The focus rests on another control, as a button under the mouse
        // looks hot only when it has no focus.
        QWidget window;
        window.resize(240, 60);
        auto* elsewhere = new QLineEdit(&window);
        elsewhere->setGeometry(130, 0, 100, 30);
        auto& button = *new MyButton(&window);
        button.SetCaption(QStringLiteral("Cancel"));
        button.setGeometry(0, 0, 117, 37);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());

        // Wherever the platform put the pointer, it is not over the button now.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        const QImage normal = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(ShowsBitmap(normal, 137));

        QEnterEvent enter(QPointF(60, 18), QPointF(60, 18), QPointF(60, 18));
        QCoreApplication::sendEvent(&button, &enter);
        const QImage hot = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(ShowsBitmap(hot, 138));

        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(60, 18));
        const QImage pressed = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(60, 18));
        QVERIFY(ShowsBitmap(pressed, 139));

        const QRect caption = CaptionBounds(normal);
        QVERIFY(caption.width() > 20);
        QCOMPARE(CaptionBounds(hot), caption);
        QCOMPARE(CaptionBounds(pressed), caption.translated(1, 1));
        // Centred on the 112 x 43 picture, not on the 117 x 37 control.
        QVERIFY(qAbs(caption.center().x() - 56) <= 2);
    }

    void focusedButtonUnderTheMouseLooksNormal() {
        MyButton button;
        button.setGeometry(0, 0, 117, 37);
        button.show();
        QVERIFY(QTest::qWaitForWindowActive(&button));
        button.setFocus();
        QTRY_VERIFY(button.hasFocus());
        QEnterEvent enter(QPointF(60, 18), QPointF(60, 18), QPointF(60, 18));
        QCoreApplication::sendEvent(&button, &enter);
        QCOMPARE(button.CurrentBitmapId(), 137);
        QVERIFY(ShowsBitmap(button.grab().toImage().convertToFormat(QImage::Format_RGB32), 137));
        QCOMPARE(button.Caption(), QStringLiteral("Отмена"));
    }

    // Destroying the window while a download is under way: the worker stops
    // first, after the step in hand, so no file is left half-written and no
    // temporary file stays behind (a wrong order shows up under the sanitizers).
    void destroyingTheWindowMidDownloadLeavesOnlyWholeFiles() {
        test::TempDir published;
        test::TempDir cache;
        std::vector<std::string> contents;
        for (unsigned i = 0; i < 6; ++i) {
            contents.push_back(test::RandomBytes(3 * 1024 * 1024, i + 1));  // random data does not compress
            published.Write("Game/data/part" + std::to_string(i) + ".bin", contents.back());
        }
        test::ServerProcess server(ZARN_SERVER_BINARY);
        QVERIFY(server.Start({"--root", published.Path().string(), "--cache", cache.Path().string()}));

        auto window = std::make_unique<CZarnLauncherDlg>(NoNews(server.Port()));
        ProgressWatcher watcher;
        window->installEventFilter(&watcher);
        QVERIFY(window->OnInitDialog());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.ChunksSeen() >= 40, 30000);
        window.reset();

        for (unsigned i = 0; i < contents.size(); ++i) {
            const fs::path file = m_folder->Path() / ("Game/data/part" + std::to_string(i) + ".bin");
            if (fs::exists(file)) QVERIFY(test::ReadWholeFile(file) == contents[i]);
        }
        for (const auto& entry : fs::recursive_directory_iterator(m_folder->Path())) {
            QVERIFY2(entry.path().filename().string().find(SafeFileWriter::kTemporarySuffix) == std::string::npos,
                     entry.path().c_str());
        }
    }

private:
    // Counts the chunks that progress events report, across files.
    class ProgressWatcher : public QObject {
    public:
        int ChunksSeen() const { return m_chunks; }

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (static_cast<int>(event->type()) == kUpdateProgressEvent &&
                static_cast<UpdateProgressEvent*>(event)->ChunkCount() > 0) {
                ++m_chunks;
            }
            return false;
        }

    private:
        int m_chunks = 0;
    };

    // Posts a status or error event with `text` (none for nullopt) and lets the window handle it.
    static void PostText(CZarnLauncherDlg& window, UpdateEventType type, std::optional<std::u16string> text) {
        std::unique_ptr<std::u16string> owned;
        if (text) owned = std::make_unique<std::u16string>(*text);
        QCoreApplication::postEvent(&window, new UpdateTextEvent(type, std::move(owned)));
        QCoreApplication::sendPostedEvents(&window);
    }

    std::unique_ptr<test::TempDir> m_folder;
    std::unique_ptr<test::ScopedWorkingFolder> m_cwd;
};

}  // namespace zarn

QTEST_MAIN(zarn::LauncherWindowTest)
#include "LauncherWindowTest.moc"
