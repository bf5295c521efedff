// The update's setup, settled the same way for every front end from the command
// line and launcher.ini: where the server is and how fast to read from it (both
// travel in the connection factory), the publisher's keys built into the
// program, and whether the inventory trusts the state it keeps beside Game.
#pragma once

#include <string>
#include <variant>

#include "app/LauncherOptions.h"
#include "update/UpdateMachine.h"

namespace zarn {

// Why no update can start, found before anything connects: the front end tells
// `text` its own way (a line on stderr, a message box) and ends with `exitStatus`.
struct SetupError {
    std::u16string text;  // in the player's language (Game/lang.sav)
    int exitStatus = kExitUsage;
};

using LauncherSetup = std::variant<UpdateSetup, SetupError>;

// The setup for one update of the install folder `installFolder` (the one that
// holds Game, and launcher.ini beside it). A --limit-rate or launcher.ini rate
// that is not a rate is a SetupError naming it; the language is settled for
// its text.
LauncherSetup SettleLauncherSetup(const LauncherOptions& options, const std::string& installFolder = ".");

}  // namespace zarn
