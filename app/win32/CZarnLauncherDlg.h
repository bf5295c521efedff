// The launcher's window on Windows: dialog template 102 with the skin painted
// under every control, the news pane, a progress bar, the status line and the
// skinned Cancel button. It owns the update worker; the engine's reports reach
// the window as four posted messages, so the worker never touches a control.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/win32/MyButton.h"
#include "app/win32/OverallBar.h"
#include "update/UpdateSink.h"
#include "update/UpdateWorker.h"

namespace zarn::win32 {

// The engine's reports. A text travels as a heap std::u16string* in wParam and
// belongs to the receiver from then on (the poster frees it when the post fails).
// The whole update's figures wait in the sink: WM_UPDATE_OVERALL says that
// newer ones are there.
inline constexpr UINT WM_UPDATE_STATUS = WM_APP + 1;    // wParam: the status text
inline constexpr UINT WM_UPDATE_ERROR = WM_APP + 2;     // wParam: the error text
inline constexpr UINT WM_UPDATE_PROGRESS = WM_APP + 3;  // wParam: compressed size, lParam: chunks received
inline constexpr UINT WM_UPDATE_DONE = WM_APP + 4;
inline constexpr UINT WM_UPDATE_OVERALL = WM_APP + 5;

struct WindowSettings {
    std::u16string newsPage;  // the address the news pane shows
    bool report = false;      // one line on stdout per event of the window's life
    UpdateSetup update{};     // the engine's connection, keys and inventory mode
};

class CZarnLauncherDlg {
public:
    explicit CZarnLauncherDlg(WindowSettings settings);
    // The worker stops first (a file being installed is finished), then the
    // rest. The window is gone by then: a long step never holds it on screen.
    ~CZarnLauncherDlg();
    CZarnLauncherDlg(const CZarnLauncherDlg&) = delete;
    CZarnLauncherDlg& operator=(const CZarnLauncherDlg&) = delete;

    // Creates the dialog from its template and runs it until Cancel, Escape,
    // closing, a reported error or a started game ends it. -1 when the dialog
    // could not be created (no control host for the news pane).
    INT_PTR DoModal();

private:
    // The engine's sink, called on the worker thread: each call posts one
    // message and returns. The texts are made there, in the language settled
    // before the worker started.
    class PostingSink final : public UpdateSink {
    public:
        void Attach(HWND window);
        // After this nothing more is posted: the reports still queued are all
        // there are.
        void Detach();
        void PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) override;
        void PostError(TextId id) override;
        void PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) override;
        void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) override;
        void PostOverallProgress(const OverallProgress& progress) override;
        void PostDone() override;
        // The newest whole-update figures not yet taken (window thread).
        std::optional<OverallProgress> TakeOverallProgress();

    private:
        void PostText(UINT message, std::u16string text);
        bool Post(UINT message, WPARAM wParam, LPARAM lParam);
        std::mutex m_lock;  // the window handle against Detach, and the figures
        HWND m_window = nullptr;
        std::optional<OverallProgress> m_overall;  // posted and not yet taken
    };

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    bool OnEraseBackground(HDC dc);
    void OnPaintIconic();
    LRESULT OnUpdateStatus(WPARAM wParam);
    LRESULT OnUpdateError(WPARAM wParam);
    LRESULT OnUpdateProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdateOverall();
    LRESULT OnUpdateDone();
    // Ends the dialog with `result`: the window goes at once; the worker is
    // stopped after it, by the destructor.
    void EndWindow(INT_PTR result);
    // Stops the worker once: after the current step, without a time-out.
    void StopWorker();
    // Frees the texts of reports still queued when the window goes.
    void DropQueuedReports();
    void SetStatusText(const std::u16string& text);
    void ShowMessage(const std::u16string& text, UINT icon);
    void Report(const char* event, const std::u16string& detail = {});

    WindowSettings m_settings;
    HWND m_window = nullptr;
    HICON m_icon = nullptr;
    HICON m_smallIcon = nullptr;
    HBITMAP m_skin = nullptr;
    MyButton m_cancelButton;
    OverallBar m_overallBar;
    bool m_workerStopped = false;

    PostingSink m_sink;
    // Declared last, so destroyed first: the worker stops before anything it
    // uses (the sink, the window it posts to) goes.
    UpdateWorker m_worker;
};

}  // namespace zarn::win32
