// Internal to platform/win32: a FileStamp from an open handle (size, last
// write and change times, file index, volume serial number). Defined beside
// StampOf in win32/FileStamp.cpp: one way to make a stamp on Windows.
#pragma once

#include <windows.h>

#include "platform/FileStamp.h"

namespace zarn::platform::win32 {

// False when the system cannot tell (the stamp is then left as it was).
// `attributes`, when given, receives the file's attributes.
bool StampOfHandle(HANDLE file, FileStamp& stamp, DWORD* attributes = nullptr);

}  // namespace zarn::platform::win32
