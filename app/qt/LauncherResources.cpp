/*
 * Forms resource paths from numbers; the icon holds one file per size for Qt to choose from.
 */
#include "app/qt/LauncherResources.h"

namespace zarn {

QString BitmapPath(int id) { return QStringLiteral(":/bitmaps/%1.png").arg(id); }

QIcon LauncherIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 128})
        icon.addFile(QStringLiteral(":/icons/zarn-launcher-%1.png").arg(size), QSize(size, size));
    return icon;
}

}  // namespace zarn
