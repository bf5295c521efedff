// The ASCII text checks that URLs and header lines need: a case-blind prefix
// test (schemes, header names, the "bytes" unit) and the trim of the spaces
// around a header's value. ASCII only, whatever the locale.
#pragma once

#include <string_view>

namespace zarn::http {

// Whether `text` begins with `prefix`, letters compared in either case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// `text` without the spaces, tabs and line ends around it.
std::string_view Trimmed(std::string_view text);

}  // namespace zarn::http
