/*
 * Joins request paths to a base URL as plain text, resolving no dot segments and escaping nothing.
 */
#include "http/RequestUrl.h"

#include "http/AsciiText.h"

namespace zarn::http {

std::string DirectoryUrl(std::string_view baseUrl) {
    std::string url(baseUrl);
    // Calling back() on an empty string is undefined, so emptiness is tested first.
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
