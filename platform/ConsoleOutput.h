// Where a command-line run's output goes. The Windows launcher is a windowed
// program (no console flashes up when it starts from Explorer), so its console
// runs must find a console themselves; elsewhere nothing needs doing.
#pragma once

namespace zarn::platform {

// Leaves stdout and stderr as they are where they already lead to a pipe, a
// file or a terminal. Otherwise (Windows, started without them) connects them
// to the console of the program that started this one, or, when there is none
// and `openIfNone`, to a console of its own. Text written there is UTF-8 and a
// console shows it as such.
void ConnectConsoleOutput(bool openIfNone);

}  // namespace zarn::platform
