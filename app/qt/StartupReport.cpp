/*
 * Builds timed event lines for stdout, with elapsed milliseconds counted from a static initialised
 * at load time. Both writers return at once until reporting is enabled.
 */
#include "app/qt/StartupReport.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

namespace zarn {
namespace {

// Taken while the program is loaded, before main runs.
const std::chrono::steady_clock::time_point g_loaded = std::chrono::steady_clock::now();
bool g_enabled = false;
std::set<std::string> g_reported;

}  // namespace

void StartupReport::Enable() { g_enabled = true; }

bool StartupReport::Enabled() { return g_enabled; }

void StartupReport::Line(const char* what, const QString& detail) {
    if (!g_enabled) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_loaded);
    std::string line = std::string(what) + " " + std::to_string(elapsed.count());
    if (!detail.isEmpty()) line += " " + detail.toStdString();
    line += "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void StartupReport::Once(const char* what, const QString& detail) {
    // The enabled test comes first, so a name passed while reporting is off is not used up and can
    // still be reported later.
    if (!g_enabled || !g_reported.insert(what).second) return;
    Line(what, detail);
}

}  // namespace zarn
