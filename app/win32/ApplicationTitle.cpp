/*
 * Cuts the running module's full path down to its bare file name.
 */
#include "app/win32/ApplicationTitle.h"

#include <windows.h>

namespace zarn::win32 {

std::u16string ApplicationTitle() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string name(reinterpret_cast<const char16_t*>(path), length);
    // Without a separator, npos + 1 wraps to 0 and nothing is erased.
    name.erase(0, name.find_last_of(u"\\/") + 1);
    if (const auto dot = name.find_last_of(u'.'); dot != std::u16string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace zarn::win32
