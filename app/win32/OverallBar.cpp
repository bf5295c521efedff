/*
 * Replaces the painting of an existing bar control by a window subclass. Attach hooks the control,
 * Show turns the byte counts into a permille and a text and invalidates the window, and the next
 * WM_PAINT draws that stored state. The painting reads only the last stored values, so several
 * calls of Show before a repaint cost one drawing. The window handle is the shared state: it is
 * set once the subclass is in place and cleared when the control dies, and Show and the destructor
 * test it.
 */
#include "app/win32/OverallBar.h"

#include <commctrl.h>

#include <algorithm>

#include "app/ProgressText.h"

namespace zarn::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 1;

constexpr COLORREF kBarColour = RGB(0xe2, 0xa4, 0x44);
constexpr COLORREF kTroughColour = RGB(0x05, 0x03, 0x09);
// Light figures with a dark outline: readable over the trough and the gold.
constexpr COLORREF kTextColour = RGB(0xff, 0xf6, 0xdc);
constexpr COLORREF kOutlineColour = RGB(0x05, 0x03, 0x09);

void FillWith(HDC dc, const RECT& area, COLORREF colour) {
    const HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
}

}  // namespace

OverallBar::OverallBar()
    : m_font(CreateFontW(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS | DEFAULT_PITCH, L"Segoe UI")) {}

OverallBar::~OverallBar() {
    // A handle still set means that the control outlives this object. Its subclass data points
    // here, so without the removal the next message would reach a destroyed object.
    if (m_window != nullptr) RemoveWindowSubclass(m_window, SubclassProc, kSubclassId);
    if (m_font != nullptr) DeleteObject(m_font);
}

bool OverallBar::Attach(HWND bar) {
    if (bar == nullptr || !SetWindowSubclass(bar, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
        return false;
    m_window = bar;
    return true;
}

// Works before Attach too: the values are kept and the first paint shows them. The cap on the done
// bytes keeps the permille within 0 to 1000, so the fill can't run past the bar. Multiplying
// before dividing keeps the fraction: 312 of 1480 gives 312000 / 1480 = 210.
void OverallBar::Show(const OverallProgress& progress) {
    // Permille of the whole update: an empty update is all done.
    const std::uint64_t done = std::min(progress.doneBytes, progress.totalBytes);
    m_permille = progress.totalBytes == 0 ? 1000 : static_cast<int>(done * 1000 / progress.totalBytes);
    m_text = ProgressText(progress);
    if (m_window != nullptr) InvalidateRect(m_window, nullptr, FALSE);
}

LRESULT CALLBACK OverallBar::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR data) {
    auto& self = *reinterpret_cast<OverallBar*>(data);
    switch (message) {
        // Not passed on, or the system bar would draw its own look. OnPaint must therefore call
        // BeginPaint and EndPaint itself, as an area left invalid brings WM_PAINT again and again.
        case WM_PAINT: self.OnPaint(); return 0;
        case WM_ERASEBKGND: return 1;  // the painting covers it
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, SubclassProc, kSubclassId);
            self.m_window = nullptr;
            break;
        default: break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

void OverallBar::OnPaint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(m_window, &paint);
    RECT area;
    GetClientRect(m_window, &area);
    // Drawn off screen first, so the figures never flicker as they change.
    const HDC memory = CreateCompatibleDC(dc);
    // Made from the window's DC: a new memory DC holds a monochrome bitmap, and one compatible
    // with it would lose the colours.
    const HBITMAP picture = CreateCompatibleBitmap(dc, area.right, area.bottom);
    const HGDIOBJ previous = SelectObject(memory, picture);
    Paint(memory, area);
    BitBlt(dc, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the DC before it is deleted.
    SelectObject(memory, previous);
    DeleteObject(picture);
    DeleteDC(memory);
    EndPaint(m_window, &paint);
}

void OverallBar::Paint(HDC dc, const RECT& area) {
    FillWith(dc, area, kTroughColour);
    // Whole pixels, rounded down: 210 permille of a bar 400 wide fills 84.
    const RECT filled{area.left, area.top, area.left + (area.right - area.left) * m_permille / 1000, area.bottom};
    FillWith(dc, filled, kBarColour);
    if (m_text.empty()) return;

    SetBkMode(dc, TRANSPARENT);
    const HGDIOBJ previousFont = m_font != nullptr ? SelectObject(dc, m_font) : nullptr;
    const auto* text = reinterpret_cast<const wchar_t*>(m_text.c_str());
    const int length = static_cast<int>(m_text.size());
    constexpr UINT kFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    SetTextColor(dc, kOutlineColour);
    // Four dark copies, each one pixel off, make the outline. The light text must come last, on
    // top of them.
    for (const POINT shift : {POINT{-1, 0}, POINT{1, 0}, POINT{0, -1}, POINT{0, 1}}) {
        RECT shifted = area;
        OffsetRect(&shifted, shift.x, shift.y);
        DrawTextW(dc, text, length, &shifted, kFormat);
    }
    SetTextColor(dc, kTextColour);
    RECT middle = area;
    DrawTextW(dc, text, length, &middle, kFormat);
    if (previousFont != nullptr) SelectObject(dc, previousFont);
}

}  // namespace zarn::win32
