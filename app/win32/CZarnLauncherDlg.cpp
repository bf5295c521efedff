#include "app/win32/CZarnLauncherDlg.h"

#include <commctrl.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "app/GameLaunch.h"
#include "app/LauncherLayout.h"
#include "app/ProgressText.h"
#include "app/Texts.h"
#include "app/win32/ApplicationTitle.h"
#include "app/win32/CExplorer2.h"
#include "app/win32/ResourceIds.h"
#include "files/WirePath.h"

namespace zarn::win32 {
namespace {

// Outside the skin (it is a pixel short of the window on the right and two at
// the bottom) the window shows the skin's dark edge colour.
constexpr COLORREF kEdgeColour = RGB(0x06, 0x05, 0x0c);
constexpr COLORREF kStatusColour = RGB(0xf2, 0xe4, 0xc2);

// The skin is drawn for the template's dialog units at their usual size (6 x 13
// pixels per 4 x 8 units). Where the system's dialog font measures otherwise
// (Wine's stand-in for "MS Shell Dlg" is wider), the dialog and its controls are
// put at those pixels, so that they still lie on the skin's frames.
void PlaceAtDesignedPixels(HWND window) {
    const PixelRect dialog = ToPixels(kLauncherDialog);
    SetWindowPos(window, nullptr, 0, 0, dialog.width, dialog.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const struct {
        int id;
        DialogUnitRect rect;
    } controls[] = {{IDC_NEWS, kNewsPaneRect},
                    {IDC_BACKGROUND, kBackgroundRect},
                    {IDOK, kCancelButtonRect},
                    {IDC_PROGRESS, kProgressRect},
                    {IDC_STATUS, kStatusRect}};
    for (const auto& control : controls) {
        const PixelRect pixels = ToPixels(control.rect);
        MoveWindow(GetDlgItem(window, control.id), pixels.x, pixels.y, pixels.width, pixels.height, FALSE);
    }
}

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
}  // namespace

void CZarnLauncherDlg::PostingSink::Attach(HWND window) {
    const std::lock_guard lock(m_lock);
    m_window = window;
}

void CZarnLauncherDlg::PostingSink::Detach() {
    const std::lock_guard lock(m_lock);
    m_window = nullptr;
}

bool CZarnLauncherDlg::PostingSink::Post(UINT message, WPARAM wParam, LPARAM lParam) {
    const std::lock_guard lock(m_lock);
    return m_window != nullptr && PostMessageW(m_window, message, wParam, lParam);
}

void CZarnLauncherDlg::PostingSink::PostText(UINT message, std::u16string text) {
    auto owned = std::make_unique<std::u16string>(std::move(text));
    if (Post(message, reinterpret_cast<WPARAM>(owned.get()), 0)) owned.release();  // the window's now
}

void CZarnLauncherDlg::PostingSink::PostStatus(TextId id, std::int32_t fileNumber, std::uint32_t fileCount) {
    PostText(WM_UPDATE_STATUS, StatusText(id, fileNumber, fileCount));
}

void CZarnLauncherDlg::PostingSink::PostError(TextId id) { PostText(WM_UPDATE_ERROR, GetText(id)); }

void CZarnLauncherDlg::PostingSink::PostNotEnoughSpace(std::uint64_t neededBytes, std::uint64_t freeBytes) {
    PostText(WM_UPDATE_ERROR, NotEnoughSpaceText(neededBytes, freeBytes));
}

void CZarnLauncherDlg::PostingSink::PostProgress(std::uint32_t packedSize, std::int32_t chunkCount) {
    Post(WM_UPDATE_PROGRESS, packedSize, static_cast<LPARAM>(chunkCount));
}

void CZarnLauncherDlg::PostingSink::PostOverallProgress(const OverallProgress& progress) {
    const std::lock_guard lock(m_lock);
    // One message stands for any number of reports: the window shows the newest.
    const bool waiting = m_overall.has_value();
    m_overall = progress;
    if (!waiting && m_window != nullptr) PostMessageW(m_window, WM_UPDATE_OVERALL, 0, 0);
}

std::optional<OverallProgress> CZarnLauncherDlg::PostingSink::TakeOverallProgress() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_overall, std::nullopt);
}

void CZarnLauncherDlg::PostingSink::PostDone() { Post(WM_UPDATE_DONE, 0, 0); }

CZarnLauncherDlg::CZarnLauncherDlg(WindowSettings settings)
    : m_settings(std::move(settings)), m_worker(m_sink, m_settings.update) {}

CZarnLauncherDlg::~CZarnLauncherDlg() {
    StopWorker();
    if (m_skin != nullptr) DeleteObject(m_skin);
    if (m_icon != nullptr) DestroyIcon(m_icon);
    if (m_smallIcon != nullptr) DestroyIcon(m_smallIcon);
}

INT_PTR CZarnLauncherDlg::DoModal() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_LAUNCHER), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CZarnLauncherDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CZarnLauncherDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->m_window = window;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CZarnLauncherDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    return self != nullptr ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CZarnLauncherDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A dialog procedure returns a message's result through DWLP_MSGRESULT.
    const auto result = [this](LRESULT value) {
        SetWindowLongPtrW(m_window, DWLP_MSGRESULT, value);
        return TRUE;
    };
    switch (message) {
        case WM_ERASEBKGND: return OnEraseBackground(reinterpret_cast<HDC>(wParam)) ? result(1) : FALSE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(m_window, IDC_STATUS)) {
                // The status line lies on the skin: its text only, drawn over it.
                const auto dc = reinterpret_cast<HDC>(wParam);
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, kStatusColour);
                return reinterpret_cast<INT_PTR>(GetStockObject(HOLLOW_BRUSH));
            }
            return FALSE;
        case WM_PAINT:
            if (!IsIconic(m_window)) return FALSE;
            OnPaintIconic();
            return TRUE;
        case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_icon);
        case WM_NCHITTEST: {
            // Without a title bar, the skin itself is where the window is dragged.
            const LRESULT hit = DefWindowProcW(m_window, message, wParam, lParam);
            return result(hit == HTCLIENT ? HTCAPTION : hit);
        }
        case WM_COMMAND:
            // The button (IDOK), Escape and closing the window (IDCANCEL) all cancel.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                Report("cancel");
                EndWindow(LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        case WM_UPDATE_STATUS: return result(OnUpdateStatus(wParam));
        case WM_UPDATE_ERROR: return result(OnUpdateError(wParam));
        case WM_UPDATE_PROGRESS: return result(OnUpdateProgress(wParam, lParam));
        case WM_UPDATE_DONE: return result(OnUpdateDone());
        case WM_UPDATE_OVERALL: return result(OnUpdateOverall());
        case WM_DESTROY:
            // The worker may still be in a long step (a first full scan, a
            // slow name lookup): it is stopped once the window has gone.
            m_sink.Detach();
            DropQueuedReports();
            Report("window-closed");
            return FALSE;
        default: return FALSE;
    }
}

BOOL CZarnLauncherDlg::OnInitDialog() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    m_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(m_window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
    // The taskbar shows this name; the window itself has no title bar.
    SetWindowTextW(m_window, L"ZARN");

    PlaceAtDesignedPixels(m_window);
    // The bar shows the whole update in the skin's gold, with its figures; the
    // status line names the file under way.
    m_overallBar.Attach(GetDlgItem(m_window, IDC_PROGRESS));

    // The background picture covers the client area. The dialog paints the same
    // skin under every control itself (so that the status line can show it
    // through); the picture control stays, hidden, where it would draw.
    RECT client;
    GetClientRect(m_window, &client);
    if (const HWND background = GetDlgItem(m_window, IDC_BACKGROUND)) {
        MoveWindow(background, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
        ShowWindow(background, SW_HIDE);
    }
    m_skin = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(IDB_BACKGROUND), IMAGE_BITMAP, 0, 0, 0));

    // The template's placeholder text is never shown: the status line starts empty.
    SetStatusText(u"");
    SettleLanguage();
    m_cancelButton.Attach(GetDlgItem(m_window, IDOK));
    m_cancelButton.SetCaption(GetText(kTextCancel));

    // The template leaves the first position open; the middle of the work area
    // suits a window without a frame.
    RECT area;
    RECT frame;
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) && GetWindowRect(m_window, &frame)) {
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        SetWindowPos(m_window, nullptr, area.left + (area.right - area.left - width) / 2,
                     area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }

    const bool navigated = CExplorer2::Navigate(GetDlgItem(m_window, IDC_NEWS), m_settings.newsPage);
    Report("news", navigated ? u"requested" : u"no-control");
    if (m_settings.report) {
        // Where the controls ended up, in client pixels: tests click and look there.
        std::printf("window %ldx%ld\n", client.right, client.bottom);
        const struct {
            const char* name;
            int id;
        } controls[] = {
            {"news", IDC_NEWS}, {"cancel-button", IDOK}, {"progress", IDC_PROGRESS}, {"status", IDC_STATUS}};
        for (const auto& control : controls) {
            RECT area{};
            GetWindowRect(GetDlgItem(m_window, control.id), &area);
            MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&area), 2);
            std::printf("control %s %ld %ld %ld %ld\n", control.name, area.left, area.top, area.right - area.left,
                        area.bottom - area.top);
        }
        std::fflush(stdout);
    }

    m_sink.Attach(m_window);
    const bool started = m_worker.Begin();
    Report("worker", started ? u"started" : u"failed");
    return TRUE;
}

bool CZarnLauncherDlg::OnEraseBackground(HDC dc) {
    RECT client;
    GetClientRect(m_window, &client);
    BITMAP info{};
    if (m_skin != nullptr) GetObjectW(m_skin, sizeof info, &info);
    if (m_skin != nullptr) {
        const HDC memory = CreateCompatibleDC(dc);
        const HGDIOBJ previous = SelectObject(memory, m_skin);
        BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
        DeleteDC(memory);
    }
    // The edges the skin does not reach.
    const HBRUSH edge = CreateSolidBrush(kEdgeColour);
    const RECT right{info.bmWidth, 0, client.right, client.bottom};
    const RECT bottom{0, info.bmHeight, info.bmWidth, client.bottom};
    FillRect(dc, &right, edge);
    FillRect(dc, &bottom, edge);
    DeleteObject(edge);
    return true;
}

void CZarnLauncherDlg::OnPaintIconic() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(m_window, &paint);
    SendMessageW(m_window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_window, &client);
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_icon);
    EndPaint(m_window, &paint);
}

LRESULT CZarnLauncherDlg::OnUpdateStatus(WPARAM wParam) {
    const std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(wParam));
    if (!text) return E_FAIL;
    SetStatusText(*text);
    Report("status", *text);
    return 0;
}

LRESULT CZarnLauncherDlg::OnUpdateError(WPARAM wParam) {
    const std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(wParam));
    if (!text) return E_FAIL;
    // Whoever posted the error has stopped the engine: this returns after the
    // worker's current step.
    StopWorker();
    SetStatusText(GetText(kTextError));
    Report("error", *text);
    ShowMessage(*text, MB_ICONERROR);
    EndWindow(0);
    return 0;
}

LRESULT CZarnLauncherDlg::OnUpdateProgress(WPARAM, LPARAM) {
    // As in the Qt window's one-bar layout, the bar shows the whole update
    // (OnUpdateOverall) and the status line names the file under way.
    return 0;
}

LRESULT CZarnLauncherDlg::OnUpdateOverall() {
    if (const std::optional<OverallProgress> progress = m_sink.TakeOverallProgress()) {
        m_overallBar.Show(*progress);
        Report("overall", ProgressText(*progress));
    }
    return 0;
}

LRESULT CZarnLauncherDlg::OnUpdateDone() {
    std::uint32_t errorCode = 0;
    if (!StartGame(errorCode)) {
        // The window stays with its last status until the player closes it.
        Report("game-failed", std::u16string(GameStartFailedText(errorCode)));
        ShowMessage(GameStartFailedText(errorCode), MB_ICONWARNING);
        return E_FAIL;
    }
    Report("game-started");
    EndWindow(0);
    return 0;
}

void CZarnLauncherDlg::EndWindow(INT_PTR result) { EndDialog(m_window, result); }

void CZarnLauncherDlg::StopWorker() {
    if (m_workerStopped) return;
    m_worker.Stop();
    m_workerStopped = true;
    Report("worker-stopped");
}

void CZarnLauncherDlg::DropQueuedReports() {
    MSG message;
    while (PeekMessageW(&message, m_window, WM_UPDATE_STATUS, WM_UPDATE_ERROR, PM_REMOVE))
        delete reinterpret_cast<std::u16string*>(message.wParam);
}

void CZarnLauncherDlg::SetStatusText(const std::u16string& text) {
    const HWND status = GetDlgItem(m_window, IDC_STATUS);
    SetWindowTextW(status, Wide(text));
    // The line has no background of its own: the skin under it is painted
    // again, so the old text goes.
    RECT area;
    GetWindowRect(status, &area);
    MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&area), 2);
    RedrawWindow(m_window, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void CZarnLauncherDlg::ShowMessage(const std::u16string& text, UINT icon) {
    MessageBoxW(m_window, Wide(text), Wide(ApplicationTitle()), MB_OK | icon);
}

void CZarnLauncherDlg::Report(const char* event, const std::u16string& detail) {
    if (!m_settings.report) return;
    const std::string text = Utf16ToUtf8(detail).value_or("?");
    if (text.empty())
        std::printf("%s\n", event);
    else
        std::printf("%s %s\n", event, text.c_str());
    std::fflush(stdout);
}

}  // namespace zarn::win32
