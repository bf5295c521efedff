// The one mutable file of a release's web root: it names the current release,
// its number and expiry, and the index it consists of (by SHA-256 and size, so
// the index is fetched bounded and checked). The publisher signs it with
// minisign; all trust in a release comes from that signature, with the same
// rules as for the signed manifest: the publisher's key, not expired, a release
// number not below the highest the install has accepted. Pure text in, text out:
//
//   zarn-release 1
//   release 42
//   expires 2027-01-31T00:00:00Z
//   index <64 lower-case hex digits> <size>
//
// Every line ends with a line feed, fields are separated by one space; there is
// one spelling for each pointer and anything else is refused whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/Sha256.h"

namespace zarn {

inline constexpr std::size_t kMaxPointerSize = 1024;

struct ReleasePointer {
    std::uint64_t release = 0;  // 1 and up, grows with every publish
    std::int64_t expires = 0;   // seconds since 1970-01-01 UTC
    Sha256Digest index{};       // SHA-256 of the index text
    std::uint64_t indexSize = 0;
    bool operator==(const ReleasePointer&) const = default;
};

enum class PointerError { None, TooLarge, BadHeader, BadRelease, BadExpiry, BadIndex, TrailingData };

struct PointerParse {
    std::optional<ReleasePointer> pointer;  // set exactly when error is None
    PointerError error = PointerError::None;
};

PointerParse ParseReleasePointer(std::string_view text);

// The text ParseReleasePointer reads back as `pointer`; nothing when a field
// is out of its range (release 0, an expiry outside the years 1970 to 9999, an
// index size of 0 or above kMaxIndexSize).
std::optional<std::string> WriteReleasePointer(const ReleasePointer& pointer);

}  // namespace zarn
