#include "app/win32/MyButton.h"

#include <commctrl.h>

#include "app/Texts.h"
#include "app/win32/ResourceIds.h"

namespace zarn::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 1;
// How long the mouse rests before the button shows hot: short, so the hover
// follows the mouse.
constexpr DWORD kHoverMs = 50;

struct Size {
    int width = 0;
    int height = 0;
};

// Draws bitmap `id` opaquely at the top-left corner at its own size; 0 x 0 and
// nothing drawn when it cannot be loaded. Loaded anew for every paint.
Size DrawSkinBitmap(HDC dc, int id) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto bitmap = static_cast<HBITMAP>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
    if (bitmap == nullptr) return {};
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    const HDC memory = CreateCompatibleDC(dc);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return {info.bmWidth, info.bmHeight};
}

}  // namespace

int ButtonBitmapFor(UINT state) {
    if (state & BST_PUSHED) return IDB_BUTTON_PRESSED;
    if (state == BST_HOT) return IDB_BUTTON_HOT;
    return IDB_BUTTON_NORMAL;
}

MyButton::MyButton()
    : m_font(CreateFontW(-15, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS | DEFAULT_PITCH, L"Segoe UI")),
      m_text(kInitialCancelCaption) {}

MyButton::~MyButton() {
    if (m_window != nullptr) RemoveWindowSubclass(m_window, SubclassProc, kSubclassId);
    if (m_font != nullptr) DeleteObject(m_font);
}

bool MyButton::Attach(HWND button) {
    if (button == nullptr || !SetWindowSubclass(button, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
        return false;
    m_window = button;
    return true;
}

void MyButton::SetCaption(std::u16string caption) {
    m_text = std::move(caption);
    if (m_window != nullptr) InvalidateRect(m_window, nullptr, FALSE);
}

LRESULT CALLBACK MyButton::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR data) {
    auto& self = *reinterpret_cast<MyButton*>(data);
    switch (message) {
        case WM_PAINT: self.OnPaint(); return 0;
        case WM_ERASEBKGND: return 1;  // the bitmap covers it
        case WM_MOUSEMOVE:
            if (!self.m_tracking) {
                TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, window, kHoverMs};
                self.m_tracking = TrackMouseEvent(&track) != FALSE;
            }
            break;
        case WM_MOUSEHOVER: self.SetHot(true); break;
        case WM_MOUSELEAVE:
            self.m_tracking = false;
            self.SetHot(false);
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, SubclassProc, kSubclassId);
            self.m_window = nullptr;
            break;
        default: break;
    }
    const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
    // The system button repaints itself outside WM_PAINT on some state changes
    // (pressing, focus): the skin is painted over it at once.
    if (message == BM_SETSTATE || message == WM_SETFOCUS || message == WM_KILLFOCUS || message == WM_ENABLE)
        InvalidateRect(window, nullptr, FALSE);
    return result;
}

void MyButton::SetHot(bool hot) {
    if (m_hot == hot) return;
    m_hot = hot;
    InvalidateRect(m_window, nullptr, FALSE);
}

void MyButton::OnPaint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(m_window, &paint);
    // The hot bit is ours: the system button sets it only with visual styles.
    UINT state = static_cast<UINT>(SendMessageW(m_window, BM_GETSTATE, 0, 0)) & ~static_cast<UINT>(BST_HOT);
    if (m_hot) state |= BST_HOT;
    const Size size = DrawSkinBitmap(dc, ButtonBitmapFor(state));

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    const HGDIOBJ previousFont = m_font != nullptr ? SelectObject(dc, m_font) : nullptr;
    const auto* text = reinterpret_cast<const wchar_t*>(m_text.c_str());
    const int length = static_cast<int>(m_text.size());
    SIZE extent{};
    GetTextExtentPoint32W(dc, text, length, &extent);
    int x = (size.width - extent.cx) / 2;
    int y = (size.height - extent.cy) / 2;
    if (state & BST_PUSHED) {
        ++x;
        ++y;
    }
    TextOutW(dc, x, y, text, length);
    if (previousFont != nullptr) SelectObject(dc, previousFont);
    EndPaint(m_window, &paint);
}

}  // namespace zarn::win32
