// What the command line tells the launcher window.
#pragma once

#include <QString>
#include <QUrl>

namespace zarn {

struct WindowOptions {
    QUrl newsPage;           // the page the news pane shows
    bool verify = false;     // read every game file, trusting no stored state
    QString screenshotPath;  // when set: a picture of the window is saved there once the
                             // update is done and the news page has loaded, before the
                             // launcher ends (the update itself never waits for the page)
};

}  // namespace zarn
