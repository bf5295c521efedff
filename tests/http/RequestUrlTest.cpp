/*
 * Checks a table of base and request URL pairs, passing each base through DirectoryUrl before
 * ResolveRequestUrl joins it with the URL.
 */
#include "http/RequestUrl.h"

#include <gtest/gtest.h>

namespace zarn::http {
namespace {

TEST(RequestUrlTest, RelativePathsJoinTheBaseAbsoluteUrlsStay) {
    struct Case {
        const char* base;
        const char* url;
        const char* expected;
    };
    for (const Case c : {
             // The rows cover a base without its final slash, a path whose leading slash must not
             // double, a scheme in capitals, and an empty base that adds nothing.
             Case{"http://h/game", "release.txt", "http://h/game/release.txt"},
             Case{"http://h/game/", "chunks/ab/abc", "http://h/game/chunks/ab/abc"},
             Case{"http://h/game/", "/chunks/ab/abc", "http://h/game/chunks/ab/abc"},
             Case{"http://h/game/", "https://cdn.example/x", "https://cdn.example/x"},
             Case{"http://h/game/", "HTTP://Other/y", "HTTP://Other/y"},
             Case{"", "chunks/a", "chunks/a"},
         }) {
        EXPECT_EQ(ResolveRequestUrl(DirectoryUrl(c.base), c.url), c.expected) << c.base << " + " << c.url;
    }
}

}  // namespace
}  // namespace zarn::http
