// What the command line tells the launcher window.
#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include "update/PublisherKeys.h"

namespace zarn {

// Where the whole update's progress goes: one bar that shows the whole update
// with its figures on it (the current file is in the status line), or the
// current file's bar kept above a second, whole-update bar with the figures.
enum class ProgressLayout { OneBar, TwoBars };

struct WindowOptions {
    QUrl newsPage{};              // the page the news pane shows
    bool verify = false;          // read every game file, trusting no stored state
    QString screenshotPath{};     // when set: a picture of the window is saved there once the
                                  // update is done and the news page has loaded, before the
                                  // launcher ends (the update itself never waits for the page)
    std::uint64_t limitRate = 0;  // bytes per second the update reads at most; 0: no limit
    ProgressLayout progressLayout = ProgressLayout::OneBar;
    PublisherKeys publisherKeys{};  // what the update requires of the publisher's manifest
};

}  // namespace zarn
