// The launcher's Cancel button: an ordinary push button that paints its whole
// face itself from three skin pictures and draws its caption in bold white.
// Clicks, keys and focus stay the push button's own.
#pragma once

#include <QFont>
#include <QPushButton>
#include <QSize>
#include <QString>

class QPainter;

namespace zarn {

class MyButton : public QPushButton {
    Q_OBJECT
public:
    explicit MyButton(QWidget* parent = nullptr);

    // The caption that is drawn ("Отмена" until the window sets the language's
    // word); the button's own text property is never drawn.
    void SetCaption(const QString& text);
    const QString& Caption() const { return m_text; }

    // Which picture the current state calls for: pressed while held down, hot
    // while the mouse is over it and it is in no other state (a focused button
    // under the mouse looks normal), normal otherwise.
    int CurrentBitmapId() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    bool m_hovered = false;
};

// Draws the picture `id` opaquely at the painter's (0,0) at its own size and
// returns that size; draws nothing and returns 0 x 0 when it cannot be loaded.
QSize DrawSkinBitmap(QPainter& painter, int id);

}  // namespace zarn
