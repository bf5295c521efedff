// The Cancel button's skin on Windows: the dialog's plain push button (control
// 1), subclassed so that it paints itself from three bitmaps with a bold white
// caption. Clicks, keyboard, focus and the command stay the system button's.
#pragma once

#include <windows.h>
#include <commctrl.h>  // BST_HOT

#include <string>

namespace zarn::win32 {

// The bitmap for a button in `state` (BM_GETSTATE, with BST_HOT while the mouse
// rests on it): pressed whenever the pushed bit is set, hot only for the hot
// state alone (a hot button that also has the focus shows normal), else normal.
int ButtonBitmapFor(UINT state);

class MyButton {
public:
    MyButton();
    ~MyButton();
    MyButton(const MyButton&) = delete;
    MyButton& operator=(const MyButton&) = delete;

    // Takes over painting and hover tracking of `button`; the subclass is
    // removed when the button is destroyed.
    bool Attach(HWND button);
    // The caption that is drawn (the control's window text is never shown).
    void SetCaption(std::u16string caption);

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data);
    void OnPaint();
    void SetHot(bool hot);

    HWND m_window = nullptr;
    HFONT m_font = nullptr;
    std::u16string m_text;
    bool m_hot = false;       // the mouse rests on the button
    bool m_tracking = false;  // TrackMouseEvent asked for hover and leave
};

}  // namespace zarn::win32
