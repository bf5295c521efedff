// The launcher's only window: a fixed-size borderless dialog showing the skin,
// the news page, a progress bar, a status line and the Cancel button. It owns
// the update worker, whose thread steps the update engine; the engine reports
// through the window's sink, which turns every report into a posted event that
// the window handles on its own thread, so the worker never touches a widget.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "app/qt/WindowOptions.h"
#include "update/UpdateSink.h"
#include "update/UpdateWorker.h"

class QLabel;
class QProgressBar;

namespace zarn {

class CExplorer2;
class MyButton;
class UpdateProgressEvent;
class UpdateTextEvent;

class CZarnLauncherDlg : public QDialog {
    Q_OBJECT
public:
    explicit CZarnLauncherDlg(WindowOptions options, QWidget* parent = nullptr);
    // The worker goes first (a file being installed is finished), then the
    // engine's sink and the widgets; events still queued go with the window.
    ~CZarnLauncherDlg() override = default;

    // OnInitDialog, then the dialog's own event loop until Cancel, Escape,
    // closing, a reported error or a started game ends it.
    int DoModal();
    // Settles the language, captions the button, starts the update worker,
    // and has the news page requested once the window has first been painted. False when the worker could not be
    // started (the window then stays, with an empty status line, until the user closes it).
    bool OnInitDialog();

    // Captions the controls in the current language (OnInitDialog does it
    // once the language is settled).
    void ApplyLanguage();
    // The update worker, for tests that watch whether it still steps.
    const UpdateWorker& Worker() const { return m_worker; }

protected:
    void customEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The engine's sink: called on the worker thread, each call posts one event
    // to the window and returns. The texts are made there, in the language
    // settled before the worker started.
    class EventSink final : public UpdateSink {
    public:
        explicit EventSink(QObject& window) : m_window(window) {}
        void PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) override;
        void PostError(TextId id) override;
        void PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) override;
        void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) override;
        void PostOverallProgress(const OverallProgress& progress) override;
        void PostDone() override;

    private:
        // Posts `event` to the window; Qt owns it from then on.
        void Post(QEvent* event);
        QObject& m_window;
    };

    void CreateControls();
    // The handlers of the four posted events, on the window's thread. The text
    // handlers return false, doing nothing, for an event without a text.
    bool OnUpdateStatus(UpdateTextEvent& event);
    bool OnUpdateError(UpdateTextEvent& event);
    void OnUpdateProgress(const UpdateProgressEvent& event);
    void OnUpdateOverall(const OverallProgress& progress);
    void PlaceProgressBars();
    bool OnUpdateDone();

    void SetStatusText(const QString& text);
    void ShowMessage(const QString& text, bool isError);
    void NavigateNewsPane();
    void OnNewsLoaded(bool ok);
    void QuitAfterScreenshot();
    void TakeScreenshotAndQuit();
    void Quit();

    WindowOptions m_options;
    QLabel* m_background = nullptr;
    CExplorer2* m_newsPane = nullptr;
    MyButton* m_cancelButton = nullptr;
    QLabel* m_statusLine = nullptr;
    QProgressBar* m_progress = nullptr;  // the current file (hidden in the one-bar layout)
    QProgressBar* m_overall = nullptr;   // the whole update, its figures on it
    bool m_newsRequested = false;        // navigate after the first paint
    bool m_newsLoaded = false;
    bool m_screenshotPending = false;

    EventSink m_sink{*this};
    // Declared last, so destroyed first: the worker stops before anything it
    // uses (the sink, the window it posts to) goes.
    UpdateWorker m_worker;
};

}  // namespace zarn
