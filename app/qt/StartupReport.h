// With --report the launcher window tells on stdout how its start goes: one
// line per event, the milliseconds since the program was loaded, then what
// happened ("paint 310", "status 325 Connecting to the update server ...",
// "news 1190 ok"). Tests and measurements read these lines; without the
// option nothing is written. Window thread only.
#pragma once

#include <QString>

namespace zarn {

class StartupReport {
public:
    static void Enable();
    static bool Enabled();
    // Writes "<what> <ms>" or "<what> <ms> <detail>" and flushes.
    static void Line(const char* what, const QString& detail = {});
    // The same, only the first time `what` is reported.
    static void Once(const char* what, const QString& detail = {});
};

}  // namespace zarn
