/*
 * Matches prefixes and trims on views in place, without allocating, so a trimmed result still
 * points into the caller's buffer.
 */
#include "http/AsciiText.h"

#include <algorithm>

namespace zarn::http {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // std::equal gets no end for `text`, so the size test must come first.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && Space(text.front())) text.remove_prefix(1);
    while (!text.empty() && Space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace zarn::http
