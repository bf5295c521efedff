// Where a request goes: an absolute http(s) URL as it is, or a path appended
// to the fetcher's base URL.
#pragma once

#include <string>
#include <string_view>

namespace zarn::http {

// `baseUrl` with a final '/' (added when missing); empty stays empty.
std::string DirectoryUrl(std::string_view baseUrl);
// `url` when it starts with "http://" or "https://" (any case), else
// `directoryUrl` + `url` (a leading '/' of `url` is dropped: the base's path stays).
std::string ResolveRequestUrl(std::string_view directoryUrl, std::string_view url);

}  // namespace zarn::http
