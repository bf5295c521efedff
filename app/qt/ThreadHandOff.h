// An object that one thread hands to another through Qt's event queue. Qt's
// queue lock is not visible to ThreadSanitizer (Qt is not built with it), so
// the hand-over is marked for it explicitly: the sender releases the object
// before posting it, the receiver acquires it before reading it. Elsewhere
// these cost nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zarn {

inline void HandOver([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void TakeOver([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace zarn
