// The whole update's bar on Windows: the dialog's progress bar (control 1004),
// subclassed so that it paints the share of the update done in the skin's gold
// and the figures ("312 of 1,480 MB · 11.4 MB/s · 1:42 left") over it, as the
// Qt window's bar does. A system progress bar draws no text of its own.
#pragma once

#include <windows.h>

#include <string>

#include "update/UpdateSink.h"

namespace zarn::win32 {

class OverallBar {
public:
    OverallBar();
    ~OverallBar();
    OverallBar(const OverallBar&) = delete;
    OverallBar& operator=(const OverallBar&) = delete;

    // Takes over painting of `bar`; the subclass is removed when the bar is destroyed.
    bool Attach(HWND bar);
    // The figures in the current language, and the fill.
    void Show(const OverallProgress& progress);

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data);
    void OnPaint();
    void Paint(HDC dc, const RECT& area);

    HWND m_window = nullptr;
    HFONT m_font = nullptr;
    int m_permille = 0;  // of the whole update done
    std::u16string m_text;
};

}  // namespace zarn::win32
