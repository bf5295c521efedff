/*
 * Checks the conversion between UTF-8 and UTF-16 in both directions. Well-formed text must survive
 * each way exactly, and malformed input must give no value rather than a replacement character or
 * a shortened string. The valid table serves both functions at once, while each direction has its
 * own table of refusals.
 */
#include "files/WirePath.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

struct ValidCase {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

TEST(WirePathTest, ValidTextConvertsBothWays) {
    // The edge rows hold the first or last code point of an encoded length and the neighbours of
    // the surrogate range, U+D7FF and U+E000, where an off-by-one bound would show.
    const ValidCase cases[] = {
        {"empty", "", u""},
        {"ascii with separators", "Game\\data\\a.dat", u"Game\\data\\a.dat"},
        {"two-byte forms", "\xC2\x80 \xD0\x9E\xD1\x82", u"\u0080 \u041E\u0442"},
        {"three-byte edges", "\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF", u"\u0800 \uD7FF \uE000 \uFFFF"},
        {"four-byte edges", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", u"\U00010000 \U0010FFFF"},
        {"emoji", "\xF0\x9F\x8E\xAE.txt", u"\U0001F3AE.txt"},
        {"largest one-byte", "\x7F", u"\u007F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto wide = Utf8ToUtf16(c.utf8);
        // Empty text must convert to a present but empty value, so emptiness can't be mistaken for
        // failure.
        ASSERT_TRUE(wide.has_value());
        EXPECT_EQ(*wide, c.utf16);
        const auto narrow = Utf16ToUtf8(c.utf16);
        ASSERT_TRUE(narrow.has_value());
        EXPECT_EQ(*narrow, c.utf8);
    }
}

TEST(WirePathTest, MalformedUtf8IsRefused) {
    // An overlong form spells a character in more bytes than it needs: C0 AF carries the bits of
    // 2F, a slash. Taking it would let one character have two spellings. In the Latin-1 row, E9
    // reads as a three-byte lead, and the dot after it is no continuation.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"stray continuation", "a\x80"},
        {"lead without continuation", "\xC3("},
        {"truncated two-byte at end", "ab\xC3"},
        {"truncated three-byte at end", "\xE2\x82"},
        {"truncated four-byte at end", "\xF0\x9F\x8E"},
        {"overlong slash (2 bytes)", "\xC0\xAF"},
        {"overlong NUL (2 bytes)", "\xC0\x80"},
        {"overlong C1 lead", "\xC1\xBF"},
        {"overlong 3 bytes", "\xE0\x9F\xBF"},
        {"overlong 4 bytes", "\xF0\x8F\xBF\xBF"},
        {"high surrogate encoded", "\xED\xA0\x80"},
        {"low surrogate encoded", "\xED\xBF\xBF"},
        {"surrogate pair encoded as CESU", "\xED\xA0\xBD\xED\xB8\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"F5 lead", "\xF5\x80\x80\x80"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"},
        {"FF byte", "name\xFF"},
        {"Latin-1 name", "caf\xE9.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Utf8ToUtf16(c.bytes).has_value());
    }
}

TEST(WirePathTest, LoneSurrogatesAreRefused) {
    // In the last row the second high surrogate does pair with DC00, but the first is still alone,
    // so one good pair must not excuse the rest.
    const struct {
        const char* what;
        std::u16string units;
    } cases[] = {
        {"lone high at end", u"a\xD800"},   {"lone high before text", u"\xDBFFx"},       {"lone low", u"\xDC00"},
        {"reversed pair", u"\xDC00\xD800"}, {"two highs", u"\xD800\xD800\xDC00x\xD800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Utf16ToUtf8(c.units).has_value());
    }
}

}  // namespace
}  // namespace zarn
