// The launcher's window on Windows: dialog template 102 with the skin painted
// under every control, the news pane, a progress bar, the status line and the
// skinned Cancel button. It owns the update worker; the engine's reports reach
// the window as four posted messages, so the worker never touches a control.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "app/ProgressSpan.h"
#include "app/win32/MyButton.h"
#include "update/UpdateSink.h"
#include "update/UpdateWorker.h"

namespace zarn::win32 {

// The engine's reports. A text travels as a heap std::u16string* in wParam and
// belongs to the receiver from then on (the poster frees it when the post fails).
inline constexpr UINT WM_UPDATE_STATUS = WM_APP + 1;    // wParam: the status text
inline constexpr UINT WM_UPDATE_ERROR = WM_APP + 2;     // wParam: the error text
inline constexpr UINT WM_UPDATE_PROGRESS = WM_APP + 3;  // wParam: compressed size, lParam: chunks received
inline constexpr UINT WM_UPDATE_DONE = WM_APP + 4;

struct WindowSettings {
    std::u16string newsPage;  // the address the news pane shows
    bool report = false;      // one line on stdout per event of the window's life
    UpdateSetup update{};     // the engine's connection, keys and inventory mode
};

class CZarnLauncherDlg {
public:
    explicit CZarnLauncherDlg(WindowSettings settings);
    // The worker stops first (a file being installed is finished), then the rest.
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
        void Attach(HWND window) { m_window.store(window); }
        void Detach() { m_window.store(nullptr); }
        void PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) override;
        void PostError(TextId id) override;
        void PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) override;
        void PostDone() override;

    private:
        void PostText(UINT message, std::u16string text);
        std::atomic<HWND> m_window{nullptr};
    };

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    bool OnEraseBackground(HDC dc);
    void OnPaintIconic();
    LRESULT OnUpdateStatus(WPARAM wParam);
    LRESULT OnUpdateError(WPARAM wParam);
    LRESULT OnUpdateProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnUpdateDone();
    // Stops the worker and ends the dialog with `result`.
    void EndWindow(INT_PTR result);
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

    PostingSink m_sink;
    // Declared last, so destroyed first: the worker stops before anything it
    // uses (the sink, the window it posts to) goes.
    UpdateWorker m_worker;
};

}  // namespace zarn::win32
