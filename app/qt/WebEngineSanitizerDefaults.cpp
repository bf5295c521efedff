// The sanitizer builds' settings for every program that runs the launcher
// window. The window's libraries (Qt, and Chromium inside Qt WebEngine) are
// not built with the sanitizers, so a few of their own habits are set aside
// here; all of our code is still checked. Options given in ASAN_OPTIONS,
// LSAN_OPTIONS or TSAN_OPTIONS apply on top. This file is compiled into each
// program (it is not in the window library), so the runtime always finds it.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define ZARN_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZARN_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define ZARN_THREAD_SANITIZER 1
#endif

#if defined(ZARN_ADDRESS_SANITIZER)
#include <dlfcn.h>

// The web engine frees some objects with a sized delete of another size, and
// keeps a few allocations until the process ends, as do fontconfig, udev and
// D-Bus under Qt, and Mesa's software GL driver under the web engine.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n"
           "leak:libudev.so\n"
           "leak:libdbus-1.so\n"
           "leak:swrast_dri.so\n";
}

namespace {
// Mesa unloads its GL driver before the leak check runs, so the driver's
// allocations would carry addresses no library owns any more and no
// suppression could name them. Holding the driver with RTLD_NODELETE keeps it
// mapped to the end. A machine without this driver simply skips it.
[[maybe_unused]] const bool kGlDriverKept =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
}  // namespace
#endif

#if defined(ZARN_THREAD_SANITIZER)
// Qt and the web engine synchronise their threads through code the sanitizer
// cannot see (their own atomics, futex locks, libevent), so their memory
// traffic would look like races: accesses made inside those libraries are
// left out. Where our objects travel through Qt's event queue the hand-over
// is marked (ThreadHandOff.h). Chromium's thread pool may still hold a
// finished worker nobody joined when the process ends; that thread is the
// engine's, not ours, so its "thread leak" is set aside too.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6WebEngineCore.so\n"
           "thread:libQt6WebEngineCore.so\n";
}
#endif
