#include "app/qt/MyButton.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include "app/Texts.h"
#include "app/qt/LauncherResources.h"

namespace zarn {
namespace {

// Bold 15 px "Segoe UI"; where that face is not installed, the system's
// sans-serif face stands in (the style hint steers fontconfig's choice).
QFont CaptionFont() {
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(15);
    font.setWeight(QFont::Bold);
    return font;
}

}  // namespace

MyButton::MyButton(QWidget* parent)
    : QPushButton(parent), m_text(QString::fromStdU16String(kInitialCancelCaption)), m_font(CaptionFont()) {}

void MyButton::SetCaption(const QString& text) {
    m_text = text;
    update();
}

int MyButton::CurrentBitmapId() const {
    if (isDown()) return IDB_BUTTON_PRESSED;
    if (m_hovered && !hasFocus()) return IDB_BUTTON_HOT;
    return IDB_BUTTON_NORMAL;
}

void MyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pressed = isDown();
    const QSize picture = DrawSkinBitmap(painter, CurrentBitmapId());

    painter.setPen(Qt::white);
    painter.setFont(m_font);
    const QFontMetrics metrics(m_font);
    const int textWidth = metrics.horizontalAdvance(m_text);
    const int textHeight = metrics.height();
    // Centred on the picture, not on the control; one pixel right and down
    // while the button is held, so it looks pushed in.
    int x = (picture.width() - textWidth) / 2;
    int y = (picture.height() - textHeight) / 2;
    if (pressed) {
        ++x;
        ++y;
    }
    painter.drawText(x, y + metrics.ascent(), m_text);
}

void MyButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void MyButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

QSize DrawSkinBitmap(QPainter& painter, int id) {
    // Loaded for every paint: the pictures are small and Qt keeps decoded
    // resources in its pixmap cache.
    QPixmap picture;
    if (!picture.load(BitmapPath(id))) return {0, 0};
    painter.drawPixmap(0, 0, picture);
    return picture.size();
}

}  // namespace zarn
