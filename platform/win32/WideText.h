// Internal to platform/win32: the program speaks UTF-8, the system UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace zarn::platform::win32 {

// Empty `wide` and false when `text` is not valid UTF-8.
bool ToWide(std::string_view text, std::wstring& wide);
// Empty `text` and false when `wide` is not valid UTF-16 (an unpaired surrogate).
bool ToUtf8(std::wstring_view wide, std::string& text);

// `folder` and `name` joined by a backslash.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace zarn::platform::win32
