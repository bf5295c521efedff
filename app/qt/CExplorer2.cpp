#include "app/qt/CExplorer2.h"

#include <QColor>
#include <QWebEnginePage>

namespace zarn {

CExplorer2::CExplorer2(QWidget* parent) : QWebEngineView(parent) {}

void CExplorer2::Navigate(const QUrl& address) {
    // Until the page paints, show the skin's dark pane colour rather than a
    // white flash in the middle of the window.
    page()->setBackgroundColor(QColor(0x12, 0x0e, 0x22));
    load(address);
}

}  // namespace zarn
