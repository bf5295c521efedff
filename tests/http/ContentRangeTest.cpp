/*
 * Checks the byte-range arithmetic of ranged downloads with literal values and in-memory bodies,
 * without a server. Parsing a Content-Range value and writing a range spec are pure functions,
 * tested from tables that lean on the 64-bit edges. RangedBody keeps state: Begin judges the
 * status and header against the range asked for, then each Take returns the part of a piece to
 * hand on, while Complete and BytesWanted tell a reader when to stop. A second Begin starts the
 * same object afresh.
 */
#include "http/ContentRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "http/RangedBody.h"

namespace zarn::http {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ContentRangeTest, OnlyAWellFormedRangeIsRead) {
    struct Case {
        const char* value;
        std::optional<ContentRange> expected;
    };
    for (const Case& c : {
             // Accepted values come first: the unit matches in either case, blanks and line ends
             // around the value are ignored, and a total of * leaves the size empty. The last byte
             // must lie below the total, so 0-99 needs a total of at least 100.
             Case{"bytes 0-99/1000", ContentRange{0, 99, 1000}},
             Case{"  Bytes 5-5/6 \r\n", ContentRange{5, 5, 6}},
             Case{"bytes 100-199/*", ContentRange{100, 199, std::nullopt}},
             Case{"bytes 0-18446744073709551614/18446744073709551615", ContentRange{0, kMax - 1, kMax}},
             Case{"bytes 0-18446744073709551616/*", std::nullopt},  // past 64 bits
             Case{"bytes 10-9/100", std::nullopt},                  // ends before it begins
             Case{"bytes 0-99/99", std::nullopt},                   // ends past the file
             Case{"bytes */1000", std::nullopt},                    // a 416's, no range
             Case{"bytes -5-10/100", std::nullopt},
             Case{"bytes +5-10/100", std::nullopt},
             Case{"bytes 5-10", std::nullopt},
             Case{"bytes=5-10/100", std::nullopt},
             Case{"items 5-10/100", std::nullopt},
             Case{"bytes 5 -10/100", std::nullopt},
             Case{"bytes 0-1/2, 4-5/6", std::nullopt},
             Case{"", std::nullopt},
         }) {
        // The quotes make an empty value or stray blanks visible in a failure message.
        EXPECT_EQ(ParseContentRange(c.value), c.expected) << '"' << c.value << '"';
    }
}

TEST(ContentRangeTest, ARangeSpecNamesItsFirstAndLastByte) {
    EXPECT_EQ(RangeSpec({.first = 0, .length = 1}), "0-0");
    EXPECT_EQ(RangeSpec({.first = 1000, .length = 24}), "1000-1023");
    // The last byte is first + length - 1. Here it still fits 64 bits although first + length
    // wraps to 0; with length 2 below, the last byte itself would wrap, so there is no spec.
    EXPECT_EQ(RangeSpec({.first = kMax, .length = 1}), "18446744073709551615-18446744073709551615");
    EXPECT_EQ(RangeSpec({.first = 7, .length = 0}), std::nullopt);
    EXPECT_EQ(RangeSpec({.first = kMax, .length = 2}), std::nullopt);
}

// What a ranged body hands on, for bodies read in pieces of every size.
TEST(ContentRangeTest, ARangedBodyHandsOnTheRangeOnlyWhateverThePieces) {
    std::vector<std::uint8_t> file(1000);
    // Values repeat only every 256 bytes, so a part taken a few bytes off its place compares
    // unequal.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto bytes = [&](std::size_t first, std::size_t count) {
        return std::string(file.begin() + static_cast<long>(first), file.begin() + static_cast<long>(first + count));
    };
    struct Case {
        const char* name;
        std::optional<ByteRange> range;
        int status;
        std::optional<std::string_view> contentRange;
        std::size_t bodyFirst;  // where the body the server sends begins in the file
        std::string expected;
    };
    for (const Case& c : {
             // An error status passes its body on whole even when a range was asked for, and a
             // range past the file's end yields nothing.
             Case{"no range", std::nullopt, 200, std::nullopt, 0, bytes(0, 1000)},
             Case{"a 206", ByteRange{300, 200}, 206, "bytes 300-499/1000", 300, bytes(300, 200)},
             Case{"a 206 sending more", ByteRange{300, 200}, 206, "bytes 300-999/1000", 300, bytes(300, 200)},
             Case{"a 206 of the file's end", ByteRange{900, 500}, 206, "bytes 900-999/1000", 900, bytes(900, 100)},
             Case{"a 200 of the whole file", ByteRange{300, 200}, 200, std::nullopt, 0, bytes(300, 200)},
             Case{"a 200 of a shorter file", ByteRange{1200, 10}, 200, std::nullopt, 0, ""},
             Case{"an error page", ByteRange{300, 200}, 416, "bytes */1000", 0, bytes(0, 1000)},
         }) {
        // With pieces of 7, the 200 case hands on its first byte from the piece covering 294 to
        // 300; with 300, the dropped part ends exactly at a piece's end.
        for (const std::size_t pieceSize : {1u, 7u, 199u, 300u, 1000u}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
            RangedBody body;
            ASSERT_TRUE(body.Begin(c.range, c.status, c.contentRange));
            std::string handed;
            // Pieces run on to the file's end whatever the header announced, so Take has to cut
            // the surplus and Complete has to end the loop.
            for (std::size_t at = c.bodyFirst; at < file.size() && !body.Complete(); at += pieceSize) {
                const std::span<const std::uint8_t> piece(file.data() + at, std::min(pieceSize, file.size() - at));
                const std::span<const std::uint8_t> part = body.Take(piece);
                handed.append(part.begin(), part.end());
            }
            EXPECT_EQ(handed, c.expected);
            // A short range, such as 100 of the 500 bytes asked for at 900, never counts as
            // complete.
            EXPECT_EQ(body.Complete(), c.range && c.status < 300 && handed.size() == c.range->length);
        }
    }

    // A reader reads no further than the range: what is left to drop and to hand on.
    RangedBody body;
    ASSERT_TRUE(body.Begin(ByteRange{300, 200}, 200, std::nullopt));
    // 300 bytes to drop plus 200 to hand on; the 350 taken next use up the 300 and hand on 50,
    // leaving 150.
    EXPECT_EQ(body.BytesWanted(), 500u);
    EXPECT_EQ(body.Take(std::span(file).first(350)).size(), 50u);
    EXPECT_EQ(body.BytesWanted(), 150u);
    ASSERT_TRUE(body.Begin(std::nullopt, 200, std::nullopt));
    EXPECT_EQ(body.BytesWanted(), kMax);
}

TEST(ContentRangeTest, A206OfAnotherRangeIsRefused) {
    const ByteRange range{.first = 300, .length = 200};
    RangedBody body;
    EXPECT_TRUE(body.Begin(range, 206, "bytes 300-399/1000")) << "fewer bytes: the receiver counts them";
    // A start before or after the one asked for, even by one byte, is refused, as is a 206 that
    // names no range.
    for (const std::optional<std::string_view> contentRange :
         {std::optional<std::string_view>("bytes 0-499/1000"), std::optional<std::string_view>("bytes 301-499/1000"),
          std::optional<std::string_view>("bytes */1000"), std::optional<std::string_view>()}) {
        EXPECT_FALSE(body.Begin(range, 206, contentRange)) << contentRange.value_or("(none)");
    }
    EXPECT_TRUE(body.Begin(std::nullopt, 206, std::nullopt)) << "no range asked: the body goes on as it is";
}

}  // namespace
}  // namespace zarn::http
