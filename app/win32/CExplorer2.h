// The news pane on Windows: the system's WebBrowser control, hosted by atl.dll's
// control window ("AtlAxWin"), which the dialog template creates with the
// control's class id as its text. The launcher asks it once for the news page.
#pragma once

#include <windows.h>

#include <string>

namespace zarn::win32 {

class CExplorer2 {
public:
    // Loads atl.dll and registers its host window class; needs OLE on this
    // thread. False when atl.dll or its host is missing: the dialog cannot be made.
    static bool RegisterHost();

    // Asks the control hosted in `host` to show `address`. False when the
    // window hosts no WebBrowser control or the request is refused.
    static bool Navigate(HWND host, const std::u16string& address);
};

}  // namespace zarn::win32
