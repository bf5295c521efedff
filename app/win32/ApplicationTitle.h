// The caption of the launcher's message boxes: the program's file name without
// its extension ("ZarnLauncher"), whatever the file has been renamed to.
#pragma once

#include <string>

namespace zarn::win32 {

std::u16string ApplicationTitle();

}  // namespace zarn::win32
