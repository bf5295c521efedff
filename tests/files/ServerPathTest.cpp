#include "files/ServerPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zarn {
namespace {

PathField FieldOf(std::u16string_view units) {
    PathField field{};
    std::copy(units.begin(), units.end(), field.begin());
    return field;
}

TEST(ServerPathTest, SafePathsMapToDiskPaths) {
    const struct {
        const char* what;
        std::u16string wire;
        std::string disk;
    } cases[] = {
        {"nested", u"Game\\a\\b.dat", "Game/a/b.dat"},
        {"no backslash", u"readme.txt", "readme.txt"},
        {"space and non-ASCII", u"Game\\a b\\\u00FC.dat", "Game/a b/\xC3\xBC.dat"},
        {"surrogate pair", u"Game\\\U0001F3AE", "Game/\xF0\x9F\x8E\xAE"},
        {"dots that are names", u"Game\\...\\.hidden\\a..b", "Game/.../.hidden/a..b"},
        {"99 units", u"Game\\" + std::u16string(94, u'x'), "Game/" + std::string(94, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PathField field = FieldOf(c.wire);
        EXPECT_TRUE(IsSafeServerPath(field));
        EXPECT_EQ(DiskPathOf(field), c.disk);
    }
}

TEST(ServerPathTest, UnsafePathsAreRefused) {
    const struct {
        const char* what;
        std::u16string wire;
    } cases[] = {
        {"empty", u""},
        {"rooted", u"\\Game\\a.dat"},
        {"trailing backslash", u"Game\\"},
        {"empty component", u"Game\\\\a.dat"},
        {"dot", u"."},
        {"dot component", u"Game\\.\\a.dat"},
        {"dot dot", u".."},
        {"climbing out", u"Game\\..\\x"},
        {"climbing out at the end", u"Game\\a\\.."},
        {"drive letter", u"C:x"},
        {"drive root", u"C:\\Windows\\x.dll"},
        {"colon in a name", u"Game\\a:b"},
        {"slash", u"Game/x"},
        {"absolute with slash", u"/etc/passwd"},
        {"slash climbing", u"Game\\../x"},
        {"C0 control", u"Game\\a\x01.dat"},
        {"tab", u"Game\\a\tb"},
        {"newline", u"Game\\a\n"},
        {"DEL", u"Game\\a\x7F"},
        {"lone high surrogate", u"Game\\a\xD800.dat"},
        {"lone low surrogate", u"Game\\\xDC00"},
        {"no zero unit in 100 units", u"Game\\" + std::u16string(95, u'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PathField field = FieldOf(c.wire);
        EXPECT_FALSE(IsSafeServerPath(field));
        EXPECT_FALSE(DiskPathOf(field).has_value());
    }
}

}  // namespace
}  // namespace zarn
