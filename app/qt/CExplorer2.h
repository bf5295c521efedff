// The news pane: a web view that the launcher asks once for the game's news
// page. It reacts to nothing the page does; links, scrolling and its menu are
// the view's own, and a page that cannot load shows the view's error page.
#pragma once

#include <QUrl>
#include <QWebEngineView>

namespace zarn {

class CExplorer2 : public QWebEngineView {
    Q_OBJECT
public:
    explicit CExplorer2(QWidget* parent = nullptr);

    // Starts loading `address` and returns at once.
    void Navigate(const QUrl& address);
};

}  // namespace zarn
