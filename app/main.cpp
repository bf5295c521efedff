// zarn-launcher: brings the game up to date and starts it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/ConsoleLauncher.h"
#include "app/LauncherOptions.h"
#include "platform/ConsoleOutput.h"
#ifdef ZARN_HAS_WINDOW
#include "app/LauncherWindow.h"
#endif

int main(int argc, char** argv) {
    const zarn::ParsedLauncherOptions parsed = zarn::ParseLauncherOptions({argv + 1, argv + argc});
    // A console run may open a console of its own; the usage only shows where
    // there is one already.
    const bool console = parsed.command == zarn::ParsedLauncherOptions::Command::Run && parsed.options.console;
    if (console || parsed.command != zarn::ParsedLauncherOptions::Command::Run)
        zarn::platform::ConnectConsoleOutput(console);
    switch (parsed.command) {
        case zarn::ParsedLauncherOptions::Command::Help: std::fputs(zarn::LauncherUsage().c_str(), stdout); return 0;
        case zarn::ParsedLauncherOptions::Command::Invalid:
            std::fprintf(stderr, "zarn-launcher: %s\n\n%s", parsed.error.c_str(), zarn::LauncherUsage().c_str());
            return zarn::kExitUsage;
        case zarn::ParsedLauncherOptions::Command::Run: break;
    }
    if (parsed.options.console) return zarn::RunConsoleLauncher(parsed.options);
#ifdef ZARN_HAS_WINDOW
    return zarn::RunLauncherWindow(argc, argv, parsed.options);
#else
    std::fputs("zarn-launcher: this build has no window (ZARN_BUILD_GUI=OFF); run it with --console\n", stderr);
    return zarn::kExitUsage;
#endif
}
