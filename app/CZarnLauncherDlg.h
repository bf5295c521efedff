// The launcher's only window: a fixed-size borderless dialog showing the skin,
// the news page, a progress bar, a status line and the Cancel button. The same
// object is the update worker: its thread steps the update engine, which
// reports back through UpdateSink; every report becomes a posted event that the
// window handles on its own thread, so the worker never touches a widget.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "app/WindowOptions.h"
#include "net/ThreadManager.h"
#include "update/UpdateMachine.h"
#include "update/UpdateSink.h"

class QLabel;
class QProgressBar;

namespace zarn {

class CExplorer2;
class MyButton;
class UpdateProgressEvent;
class UpdateTextEvent;

class CZarnLauncherDlg : public QDialog, public ThreadManager, public UpdateSink {
    Q_OBJECT
public:
    explicit CZarnLauncherDlg(WindowOptions options, QWidget* parent = nullptr);
    // Stops the worker first (a file being installed is finished), then lets
    // the engine and the widgets go; events still queued go with the window.
    ~CZarnLauncherDlg() override;

    // OnInitDialog, then the dialog's own event loop until Cancel, Escape,
    // closing, a reported error or a started game ends it.
    int DoModal();
    // Settles the language, captions the button, starts the update worker,
    // and has the news page requested once the window has first been painted. False when the worker could not be started (the
    // window then stays, with an empty status line, until the user closes it).
    bool OnInitDialog();

    // UpdateSink: called on the worker thread; each posts one event and returns.
    void PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) override;
    void PostError(TextId id) override;
    void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) override;
    void PostDone() override;

protected:
    void Step() override;
    void customEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void CreateControls();
    // Posts `event` to the window from the worker; Qt owns it from then on.
    void Post(QEvent* event);
    // The handlers of the four posted events, on the window's thread. The text
    // handlers return false, doing nothing, for an event without a text.
    bool OnUpdateStatus(UpdateTextEvent& event);
    bool OnUpdateError(UpdateTextEvent& event);
    void OnUpdateProgress(const UpdateProgressEvent& event);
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
    QProgressBar* m_progress = nullptr;
    bool m_newsRequested = false;  // navigate after the first paint
    bool m_newsLoaded = false;
    bool m_screenshotPending = false;

    UpdateMachine m_machine;
};

}  // namespace zarn
