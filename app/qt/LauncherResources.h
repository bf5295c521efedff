// The launcher's pictures, compiled in as Qt resources and named by the ids
// they have always had: the skin 133, the Cancel button's states 137 to 139.
#pragma once

#include <QIcon>
#include <QString>

namespace zarn {

enum BitmapId : int {
    IDB_BACKGROUND = 133,     // 800 x 538, the window's skin
    IDB_BUTTON_NORMAL = 137,  // 112 x 43 each
    IDB_BUTTON_HOT = 138,
    IDB_BUTTON_PRESSED = 139,
};

// ":/bitmaps/<id>.png"
QString BitmapPath(int id);

// The application icon (IDR_MAINFRAME) at 16, 32, 48 and 128 pixels.
QIcon LauncherIcon();

}  // namespace zarn
