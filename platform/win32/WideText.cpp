/*
 * Converts between UTF-8 and UTF-16 and joins paths. Both conversions call the system twice, first
 * to learn the length and then to fill a string of that size; empty input succeeds with an empty
 * result, and malformed or oversized input fails with one.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

#include <climits>

namespace zarn::platform::win32 {

bool ToWide(std::string_view text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    if (text.size() > INT_MAX) return false;
    const int length = static_cast<int>(text.size());
    // The flag makes a malformed sequence fail instead of being replaced. Units are not
    // characters: an emoji of 4 UTF-8 bytes gives 2.
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (units <= 0) return false;
    wide.resize(static_cast<std::size_t>(units));
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), units) != units) {
        wide.clear();
        return false;
    }
    return true;
}

bool ToUtf8(std::wstring_view wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    if (wide.size() > INT_MAX) return false;
    const int units = static_cast<int>(wide.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    text.resize(static_cast<std::size_t>(bytes));
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, text.data(), bytes, nullptr,
                              nullptr) != bytes) {
        text.clear();
        return false;
    }
    return true;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring joined = folder;
    // An empty folder gives the bare name, not a path from the drive's root.
    if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
    joined += name;
    return joined;
}

}  // namespace zarn::platform::win32
