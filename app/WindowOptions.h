// What the command line tells the launcher window.
#pragma once

#include <QString>
#include <QUrl>

#include "update/PublisherKeys.h"

namespace zarn {

struct WindowOptions {
    QUrl newsPage;           // the page the news pane shows
    QString screenshotPath;  // when set: a picture of the window is saved there once the
                             // update is done and the news page has loaded, before the
                             // launcher ends (the update itself never waits for the page)
    PublisherKeys publisherKeys{};  // what the update requires of the publisher's manifest
};

}  // namespace zarn
