// What the command line tells the launcher window.
#pragma once

#include <QString>
#include <QUrl>

#include "update/UpdateMachine.h"

namespace zarn {

// Where the whole update's progress goes: one bar that shows the whole update
// with its figures on it (the current file is in the status line), or the
// current file's bar kept above a second, whole-update bar with the figures.
enum class ProgressLayout { OneBar, TwoBars };

struct WindowOptions {
    QUrl newsPage{};           // the page the news pane shows
    QString screenshotPath{};  // when set: a picture of the window is saved there once the
                               // update is done and the news page has loaded, before the
                               // launcher ends (the update itself never waits for the page)
    ProgressLayout progressLayout = ProgressLayout::OneBar;
    UpdateSetup update{};  // the engine's connection (server, rate), keys and inventory mode
};

}  // namespace zarn
