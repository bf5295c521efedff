/*
 * Checks the rule that decides which backslash-separated UTF-16 paths may become files on disk.
 * FieldOf turns each literal into the fixed-size field that the path functions take, and the
 * tables run good and bad paths through IsSafeServerPath, DiskPathOf and ServerPathFault.
 * ServerPathSet is tested apart, with two paths put into one set. Each table row carries its own
 * input and expected result, so rows can be added without touching the loops.
 */
#include "files/ServerPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zarn {
namespace {

// Value-initialising the field fills it with zeros, so the units left over after the copy end the
// path. Text of exactly 100 units leaves no zero, which is how the unterminated cases are made.
// The copy does not check the length, so the text must not be longer than the field.
PathField FieldOf(std::u16string_view units) {
    PathField field{};
    std::copy(units.begin(), units.end(), field.begin());
    return field;
}

// The longest path that passes has 99 units: 5 for Game and its backslash plus 94 letters, which
// leaves one zero at the end of the field.
TEST(ServerPathTest, SafePathsMapToDiskPaths) {
    const struct {
        const char* what;
        std::u16string wire;
        // The disk form has forward slashes and is UTF-8: U+00FC becomes the bytes C3 BC, and the
        // two units of U+1F3AE become the four bytes F0 9F 8E AE.
        std::string disk;
    } cases[] = {
        {"nested", u"Game\\a\\b.dat", "Game/a/b.dat"},
        {"no backslash", u"readme.txt", "readme.txt"},
        {"space and non-ASCII", u"Game\\a b\\\u00FC.dat", "Game/a b/\xC3\xBC.dat"},
        {"surrogate pair", u"Game\\\U0001F3AE", "Game/\xF0\x9F\x8E\xAE"},
        {"dots that are names", u"Game\\.hidden\\a..b\\..x", "Game/.hidden/a..b/..x"},
        {"device names inside longer names", u"Game\\CONSOLE\\nul_\\COM0\\LPT10\\xAUX.txt",
         "Game/CONSOLE/nul_/COM0/LPT10/xAUX.txt"},
        {"dot and space inside names", u"Game\\a .b\\ c", "Game/a .b/ c"},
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
    // A device name is matched in either letter case and up to the first dot, so Prn.tar.gz is
    // refused, while COM0, LPT10 and nul_ in the passing table are ordinary names.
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
        // Characters Windows refuses in names: the file would download, then fail to be written.
        {"question mark", u"Game\\a?b.txt"},
        {"asterisk", u"Game\\*"},
        {"double quote", u"Game\\\"q\".txt"},
        {"less than", u"Game\\a<b"},
        {"greater than", u"Game\\a>b"},
        {"vertical bar", u"Game\\a|b"},
        {"forbidden character in a folder", u"Game\\what?\\x.dat"},
        {"lone high surrogate", u"Game\\a\xD800.dat"},
        {"lone low surrogate", u"Game\\\xDC00"},
        {"no zero unit in 100 units", u"Game\\" + std::u16string(95, u'x')},
        // Names that Windows treats otherwise than as they read.
        {"device name", u"Game\\CON"},
        {"device name, lower case", u"Game\\nul"},
        {"device name with an extension", u"Game\\aux.txt"},
        {"device name with two extensions", u"Game\\Prn.tar.gz"},
        {"device name as a folder", u"Game\\com1\\x.dat"},
        {"numbered devices", u"Game\\LPT9.log"},
        {"first component a device", u"NUL\\x"},
        {"trailing dot", u"Game\\a."},
        {"only dots", u"Game\\..."},
        {"trailing dot on a folder", u"Game\\data.\\x"},
        {"trailing space", u"Game\\a "},
        {"trailing space on a folder", u"Game \\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PathField field = FieldOf(c.wire);
        EXPECT_FALSE(IsSafeServerPath(field));
        // DiskPathOf has to apply the rule itself, so that a caller who skips IsSafeServerPath
        // still gets no path for a refused field.
        EXPECT_FALSE(DiskPathOf(field).has_value());
    }
}

// The rule names the first fault it finds, so that the publisher can say why
// it refuses a file.
TEST(ServerPathTest, FaultsAreNamed) {
    // Where a path breaks two rules, the row fixes which one is reported: the component .. also
    // ends in a dot, yet it must come out as DotComponent and not as TrailingDotOrSpace.
    const struct {
        std::u16string wire;
        PathFault fault;
    } cases[] = {
        {u"Game\\a.dat", PathFault::None},
        {u"Game\\" + std::u16string(95, u'x'), PathFault::Unterminated},
        {u"Game\\a?b", PathFault::ForbiddenCharacter},
        {u"Game\\a:b", PathFault::ForbiddenCharacter},
        {u"Game\\\\a", PathFault::EmptyComponent},
        {u"Game\\..\\a", PathFault::DotComponent},
        {u"Game\\x.", PathFault::TrailingDotOrSpace},
        {u"Game\\CON", PathFault::DeviceName},
        {u"Game\\\xD800", PathFault::InvalidUtf16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        EXPECT_EQ(ServerPathFault(FieldOf(c.wire)), c.fault);
    }
}

// On Windows two names that differ only in case are one file: the second of
// them in one list is refused, whatever scripts its letters come from. The
// same path named again is the same file and is taken.
TEST(ServerPathTest, SetRefusesPathsThatDifferOnlyInCase) {
    // Letters are compared one for one, so final sigma matches capital sigma, but sharp s is not
    // expanded to ss and stays a different name.
    const struct {
        const char* what;
        std::u16string first;
        std::u16string second;
        bool taken;
    } cases[] = {
        {"same path", u"Game\\a.dat", u"Game\\a.dat", true},
        {"ASCII case", u"Game\\Data\\a.dat", u"game\\data\\A.DAT", false},
        {"Latin-1", u"Game\\\u00FCber", u"Game\\\u00DCBER", false},
        {"Latin Extended-A", u"Game\\\u0142\u0105ka", u"Game\\\u0141\u0104KA", false},
        {"Cyrillic", u"Game\\\u043A\u0430\u0440\u0442\u044B\\\u0451", u"Game\\\u041A\u0410\u0420\u0422\u042B\\\u0401",
         false},
        {"Ukrainian", u"Game\\\u0457\u0491", u"Game\\\u0407\u0490", false},
        {"Greek", u"Game\\\u03B1\u03C2", u"Game\\\u0391\u03A3", false},
        {"different letters", u"Game\\a.dat", u"Game\\b.dat", true},
        {"different folders", u"Game\\a\\x", u"Game\\b\\x", true},
        {"sharp s is not ss", u"Game\\\u00DF", u"Game\\ss", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new set for each row, since a path held from an earlier row could refuse a later one.
        ServerPathSet set;
        EXPECT_TRUE(set.Insert(FieldOf(c.first)));
        EXPECT_EQ(set.Insert(FieldOf(c.second)), c.taken);
        // The first spelling stays the one held, and is taken again.
        EXPECT_TRUE(set.Insert(FieldOf(c.first)));
        // Spelling looks a path up without regard to case and returns the form that was inserted:
        // after Game\Data\a.dat, asking for game\data\A.DAT gives back Game\Data\a.dat.
        EXPECT_EQ(set.Spelling(FieldOf(c.second)),
                  c.taken ? std::u16string_view(c.second) : std::u16string_view(c.first));
    }
    // A path that matches nothing in the set has no spelling, which differs from an empty one.
    EXPECT_EQ(ServerPathSet().Spelling(FieldOf(u"Game\\a")), std::nullopt);
}

}  // namespace
}  // namespace zarn
