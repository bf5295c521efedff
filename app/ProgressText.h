// The whole update's progress as the player reads it, in the current language:
// "312 of 1,480 MB · 11.4 MB/s · 1:42 left". The window's second line and the
// console's bar both show it.
#pragma once

#include <cstdint>
#include <string>

#include "update/UpdateSink.h"

namespace zarn {

// The figures of `progress` in `language` (0 English, 2 Ukrainian, else
// Russian). Speed and time left are left out while they are not known.
std::u16string ProgressText(const OverallProgress& progress, std::int32_t language);
// The same in the current language.
std::u16string ProgressText(const OverallProgress& progress);

}  // namespace zarn
