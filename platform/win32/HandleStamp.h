// Internal to platform/win32: a FileStamp from an open handle (size, last
// write and change times, file index, volume serial number).
#pragma once

#include <windows.h>

#include "platform/FileStamp.h"

namespace zarn::platform::win32 {

// False when the system cannot tell (the stamp is then left as it was).
bool StampOfHandle(HANDLE file, FileStamp& stamp);

}  // namespace zarn::platform::win32
