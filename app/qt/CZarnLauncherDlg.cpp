#include "app/qt/CZarnLauncherDlg.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "app/GameLaunch.h"
#include "app/LauncherLayout.h"
#include "app/ProgressSpan.h"
#include "app/ProgressText.h"
#include "app/Texts.h"
#include "app/qt/CExplorer2.h"
#include "app/qt/LauncherResources.h"
#include "app/qt/MyButton.h"
#include "app/qt/StartupReport.h"
#include "app/qt/ThreadHandOff.h"
#include "app/qt/UpdateEvents.h"

namespace zarn {
namespace {

// How long a requested screenshot waits for the news page before it is taken
// anyway, and how long it gives a loaded page to be painted.
constexpr int kScreenshotNewsWaitMs = 15000;
constexpr int kPagePaintMs = 400;

QRect ToQRect(DialogUnitRect units) {
    const PixelRect pixels = ToPixels(units);
    return {pixels.x, pixels.y, pixels.width, pixels.height};
}

QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }

// Message boxes carry the program's name, without an extension, as caption.
QString ApplicationTitle() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

const char* kProgressStyle = R"(
QProgressBar {
    border: 1px solid #6b4a1c;
    border-radius: 3px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #050309, stop:1 #1c1530);
}
QProgressBar::chunk {
    margin: 1px;
    border-radius: 2px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
        stop:0 #ffe9a8, stop:0.45 #e2a444, stop:0.55 #b06a1c, stop:1 #f2b850);
})";

// The figures ride on the whole-update bar: light text with a dark outline of
// shadow, readable over both the dark trough and the gold fill.
const char* kOverallStyle = R"(
QProgressBar {
    border: 1px solid #6b4a1c;
    border-radius: 3px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #050309, stop:1 #1c1530);
    color: #fff6dc;
    font-size: 12px;
    font-weight: bold;
    text-align: center;
}
QProgressBar::chunk {
    margin: 1px;
    border-radius: 2px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1,
        stop:0 #b88a3a, stop:0.45 #8a5a1c, stop:0.55 #6e4210, stop:1 #a0702c);
})";

const char* kStatusStyle = R"(
QLabel {
    color: #f2e4c2;
    background: rgba(5, 4, 11, 215);
    border: 2px inset #5e4420;
    font-size: 13px;
})";

}  // namespace

CZarnLauncherDlg::CZarnLauncherDlg(WindowOptions options, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint),
      m_options(std::move(options)),
      m_worker(m_sink, m_options.update) {
    // A top-level window of its own (not a transient dialog), so it gets a
    // taskbar entry; the title shows there only.
    setWindowTitle(QStringLiteral("ZARN"));
    setWindowIcon(LauncherIcon());
    setFixedSize(ToQRect(kLauncherDialog).size());
    // The skin is a pixel short of the window on the right and two at the
    // bottom; the window's own colour there matches the skin's dark edge.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x06, 0x05, 0x0c));
    setPalette(palette);
    setAutoFillBackground(true);
    CreateControls();
}

void CZarnLauncherDlg::CreateControls() {
    // Created bottom to top: the background first, so everything else lies on it.
    m_background = new QLabel(this);
    m_background->setObjectName(QStringLiteral("background"));
    m_background->setGeometry(ToQRect(kBackgroundRect));
    m_background->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_background->setPixmap(QPixmap(BitmapPath(IDB_BACKGROUND)));

    m_cancelButton = new MyButton(this);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setGeometry(ToQRect(kCancelButtonRect));
    connect(m_cancelButton, &MyButton::clicked, this, &CZarnLauncherDlg::reject);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setGeometry(ToQRect(kProgressRect));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setStyleSheet(QString::fromLatin1(kProgressStyle));

    m_overall = new QProgressBar(this);
    m_overall->setObjectName(QStringLiteral("overall"));
    m_overall->setRange(0, 1000);
    m_overall->setValue(0);
    m_overall->setTextVisible(true);
    m_overall->setFormat(QString());
    m_overall->setAlignment(Qt::AlignCenter);
    m_overall->setStyleSheet(QString::fromLatin1(kOverallStyle));
    PlaceProgressBars();

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("status"));
    m_statusLine->setGeometry(ToQRect(kStatusRect));
    m_statusLine->setAlignment(Qt::AlignCenter);
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setStyleSheet(QString::fromLatin1(kStatusStyle));
}

void CZarnLauncherDlg::PlaceProgressBars() {
    const QRect area = ToQRect(kProgressRect);
    if (m_options.progressLayout == ProgressLayout::OneBar) {
        m_progress->hide();
        m_overall->setGeometry(area);
        return;
    }
    // The file's bar keeps the top third, the whole update the rest.
    const int fileHeight = area.height() / 3;
    m_progress->setGeometry(area.x(), area.y(), area.width(), fileHeight);
    m_overall->setGeometry(area.x(), area.y() + fileHeight + 1, area.width(), area.height() - fileHeight - 1);
}

int CZarnLauncherDlg::DoModal() {
    OnInitDialog();
    // The design leaves the first position open; the middle of the screen
    // looks best for a window without a frame to drag by.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    return exec();
}

bool CZarnLauncherDlg::OnInitDialog() {
    // The picture covers the whole client area, under every other control.
    m_background->setGeometry(rect());
    SettleLanguage();
    ApplyLanguage();
    // The first navigation starts the whole web engine, which keeps this
    // thread busy for the best part of a second: it waits until the window
    // has been painted once, and the update does not wait for it at all.
    m_newsRequested = true;
    return m_worker.Begin();
}

void CZarnLauncherDlg::ApplyLanguage() { m_cancelButton->SetCaption(QString::fromStdU16String(GetText(kTextCancel))); }

void CZarnLauncherDlg::NavigateNewsPane() {
    // Until now the skin's own dark pane shows where the page goes.
    m_newsPane = new CExplorer2(this);
    m_newsPane->setObjectName(QStringLiteral("news"));
    m_newsPane->setGeometry(ToQRect(kNewsPaneRect));
    connect(m_newsPane, &CExplorer2::loadFinished, this, &CZarnLauncherDlg::OnNewsLoaded);
    // Tab order as designed: news, Cancel.
    setTabOrder(m_newsPane, m_cancelButton);
    m_newsPane->show();
    // The news pane is the first tab stop and takes the focus, as designed:
    // otherwise the Cancel button would keep it, never show its hover picture,
    // and a stray Space would cancel the update.
    m_newsPane->setFocus(Qt::OtherFocusReason);
    m_newsPane->Navigate(m_options.newsPage);
}

void CZarnLauncherDlg::EventSink::PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) {
    Post(new UpdateTextEvent(kUpdateStatusEvent,
                             std::make_unique<std::u16string>(StatusText(id, fileNumber, fileCount))));
}

void CZarnLauncherDlg::EventSink::PostError(TextId id) {
    Post(new UpdateTextEvent(kUpdateErrorEvent, std::make_unique<std::u16string>(GetText(id))));
}

void CZarnLauncherDlg::EventSink::PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) {
    Post(new UpdateTextEvent(kUpdateErrorEvent,
                             std::make_unique<std::u16string>(NotEnoughSpaceText(neededBytes, freeBytes))));
}

void CZarnLauncherDlg::EventSink::PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) {
    Post(new UpdateProgressEvent(packedSize, chunkCount));
}

void CZarnLauncherDlg::EventSink::PostOverallProgress(const OverallProgress& progress) {
    Post(new UpdateOverallEvent(progress));
}

void CZarnLauncherDlg::EventSink::PostDone() { Post(new QEvent(static_cast<QEvent::Type>(kUpdateDoneEvent))); }

void CZarnLauncherDlg::EventSink::Post(QEvent* event) {
    // From here on the event, and the text in it, belong to the window's thread.
    HandOver(event);
    QCoreApplication::postEvent(&m_window, event);
}

void CZarnLauncherDlg::customEvent(QEvent* event) {
    TakeOver(event);
    switch (static_cast<int>(event->type())) {
        case kUpdateStatusEvent: OnUpdateStatus(static_cast<UpdateTextEvent&>(*event)); break;
        case kUpdateErrorEvent: OnUpdateError(static_cast<UpdateTextEvent&>(*event)); break;
        case kUpdateProgressEvent: OnUpdateProgress(static_cast<const UpdateProgressEvent&>(*event)); break;
        case kUpdateDoneEvent: OnUpdateDone(); break;
        case kUpdateOverallEvent: OnUpdateOverall(static_cast<const UpdateOverallEvent&>(*event).Progress()); break;
        default: QDialog::customEvent(event);
    }
}

bool CZarnLauncherDlg::OnUpdateStatus(UpdateTextEvent& event) {
    const std::unique_ptr<std::u16string> text = event.TakeText();
    if (!text) return false;
    SetStatusText(ToQString(*text));
    StartupReport::Once("status", m_statusLine->text());
    return true;
}

bool CZarnLauncherDlg::OnUpdateError(UpdateTextEvent& event) {
    const std::unique_ptr<std::u16string> text = event.TakeText();
    if (!text) return false;
    // Whoever posted the error has stopped the engine, so this returns after
    // the worker's current step.
    m_worker.Stop();
    SetStatusText(QString::fromStdU16String(GetText(kTextError)));
    StartupReport::Line("error", ToQString(*text));
    ShowMessage(ToQString(*text), true);
    Quit();
    return true;
}

void CZarnLauncherDlg::OnUpdateProgress(const UpdateProgressEvent& event) {
    const ProgressSpan span = ProgressFor(event.PackedSize(), event.ChunkCount());
    m_progress->setRange(0, span.maximum);
    m_progress->setValue(span.value);
}

void CZarnLauncherDlg::OnUpdateOverall(const OverallProgress& progress) {
    // Permille of the whole update: the bar's range stays small whatever the size.
    const std::uint64_t done = std::min(progress.doneBytes, progress.totalBytes);
    m_overall->setValue(progress.totalBytes == 0 ? 1000 : static_cast<int>(done * 1000 / progress.totalBytes));
    m_overall->setFormat(ToQString(ProgressText(progress)));
}

bool CZarnLauncherDlg::OnUpdateDone() {
    std::uint32_t errorCode = 0;
    if (!StartGame(errorCode)) {
        StartupReport::Line("game-failed", QString::number(errorCode));
        ShowMessage(QString::fromStdU16String(GameStartFailedText(errorCode)), false);
        return false;
    }
    StartupReport::Line("game-started");
    QuitAfterScreenshot();
    return true;
}

void CZarnLauncherDlg::SetStatusText(const QString& text) { m_statusLine->setText(text); }

void CZarnLauncherDlg::ShowMessage(const QString& text, bool isError) {
    QMessageBox box(isError ? QMessageBox::Critical : QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void CZarnLauncherDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    StartupReport::Once("paint", QStringLiteral("%1x%2").arg(width()).arg(height()));
    if (m_newsRequested) {
        m_newsRequested = false;
        QTimer::singleShot(0, this, &CZarnLauncherDlg::NavigateNewsPane);
    }
}

void CZarnLauncherDlg::mousePressEvent(QMouseEvent* event) {
    // Without a title bar, the skin itself is where the window is dragged.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) return;
    QDialog::mousePressEvent(event);
}

void CZarnLauncherDlg::OnNewsLoaded(bool ok) {
    m_newsLoaded = true;
    StartupReport::Once("news", ok ? QStringLiteral("ok") : QStringLiteral("failed"));
    if (m_screenshotPending) QTimer::singleShot(kPagePaintMs, this, &CZarnLauncherDlg::TakeScreenshotAndQuit);
}

void CZarnLauncherDlg::QuitAfterScreenshot() {
    if (m_options.screenshotPath.isEmpty()) {
        Quit();
        return;
    }
    m_screenshotPending = true;
    // The update may well be done before the page: the picture waits for the
    // page, but not for ever.
    const int wait = m_newsLoaded ? kPagePaintMs : kScreenshotNewsWaitMs;
    QTimer::singleShot(wait, this, &CZarnLauncherDlg::TakeScreenshotAndQuit);
}

void CZarnLauncherDlg::TakeScreenshotAndQuit() {
    if (!m_screenshotPending) return;
    m_screenshotPending = false;
    const bool saved = grab().save(m_options.screenshotPath, "PNG");
    StartupReport::Line("screenshot", saved ? m_options.screenshotPath : QStringLiteral("failed"));
    Quit();
}

void CZarnLauncherDlg::Quit() { done(QDialog::Accepted); }

}  // namespace zarn
