/*
 * Turns a request's URL into the one to fetch. DirectoryUrl prepares the base, and
 * ResolveRequestUrl joins relative paths to it by plain concatenation, so it relies on that final
 * slash.
 */
#include "http/RequestUrl.h"

#include <algorithm>
#include <cctype>

namespace zarn::http {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // std::tolower is undefined for negative values other than EOF, so each char is
               // made unsigned first.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

std::string DirectoryUrl(std::string_view baseUrl) {
    std::string url(baseUrl);
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

std::string ResolveRequestUrl(std::string_view directoryUrl, std::string_view url) {
    if (StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://")) return std::string(url);
    while (!url.empty() && url.front() == '/') url.remove_prefix(1);
    std::string joined(directoryUrl);
    joined += url;
    return joined;
}

}  // namespace zarn::http
