/*
 * Reads and writes the manifest text, its file lines and its UTC times. ParseManifest expects
 * header, release and expiry in that order, then takes the remaining lines as files, and the first
 * fault discards everything read so far. WriteManifest emits the same order and checks release,
 * expiry, paths and total size before it hands out any text. The calendar helpers work on plain
 * day counts and rely on ParseUtcTime and FormatUtcTime to keep years and days from going
 * negative.
 */
#include "files/Manifest.h"

#include <cstdio>
#include <unordered_set>

#include "files/DecimalText.h"
#include "files/ServerPath.h"
#include "files/WirePath.h"

namespace zarn {
namespace {

constexpr std::string_view kHeader = "zarn-manifest 1";
constexpr std::string_view kReleasePrefix = "release ";
constexpr std::string_view kExpiresPrefix = "expires ";
constexpr std::string_view kFilePrefix = "file ";

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of its year.
    year -= month <= 2;
    const std::int64_t era = year / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // March is month 0 here and February 11; (153 * m + 2) / 5 is the number of days before month
    // m, for example 31 for April (m = 1) and 61 for May (m = 2).
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives
    // era 4, year of era 369 and day of era 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, for days of 0 and up: the division that finds the era rounds
// toward zero.
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = days / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days so that dividing by 365 gives the year. The last term matters on the
    // final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give
    // 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
unsigned DaysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Fixed-width digits at `at`.
std::optional<unsigned> Digits(std::string_view text, std::size_t at, std::size_t count) {
    // Does no bounds check: the caller makes sure that the text reaches at + count.
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// Hashes up to the terminator, while the set compares whole arrays. The two agree because equal
// arrays have equal views.
struct Hash {
    std::size_t operator()(const PathField& path) const { return std::hash<std::u16string_view>()(PathView(path)); }
};

// Walks the text without copying it, so the lines handed out are views that live as long as the
// text does. The number also counts an unterminated last line, which lets the caller report it.
struct Lines {
    std::string_view rest;
    std::size_t number = 0;
    // The next line without its line feed; false at the end, or when the last
    // line has no line feed (`unterminated` then says so).
    bool Next(std::string_view& line, bool& unterminated) {
        unterminated = false;
        if (rest.empty()) return false;
        const std::size_t end = rest.find('\n');
        ++number;
        if (end == std::string_view::npos) {
            unterminated = true;
            return false;
        }
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    }
};

ManifestParse Fail(ManifestError error, std::size_t line) { return {std::nullopt, error, line}; }

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 5, 2);
    const auto day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2);
    const auto minute = Digits(text, 14, 2);
    const auto second = Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is checked before DaysInMonth uses it. A leap second (":60") is refused.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59)
        return std::nullopt;
    // For example, 1970-01-02T01:00:00Z is 1 * 86400 + 3600 = 90000.
    return DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<std::string> FormatUtcTime(std::int64_t seconds) {
    if (seconds < 0) return std::nullopt;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(seconds / 86400, year, month, day);
    // A fifth digit would break the fixed 20-character form that ParseUtcTime demands.
    if (year > 9999) return std::nullopt;
    const std::int64_t inDay = seconds % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month, day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return std::string(text);
}

ManifestParse ParseManifest(std::string_view text) {
    if (text.size() > kMaxManifestSize) return Fail(ManifestError::TooLarge, 0);
    Lines lines{text};
    std::string_view line;
    bool unterminated = false;

    // In these first three lines a missing line feed counts as that line's own error, not as
    // BadLine.
    if (!lines.Next(line, unterminated) || line != kHeader) return Fail(ManifestError::BadHeader, 1);

    Manifest manifest;
    if (!lines.Next(line, unterminated) || !line.starts_with(kReleasePrefix)) return Fail(ManifestError::BadRelease, 2);
    const auto release = ParseDecimal<std::uint64_t>(line.substr(kReleasePrefix.size()));
    if (!release || *release == 0) return Fail(ManifestError::BadRelease, 2);
    manifest.release = *release;

    if (!lines.Next(line, unterminated) || !line.starts_with(kExpiresPrefix)) return Fail(ManifestError::BadExpiry, 3);
    const auto expires = ParseUtcTime(line.substr(kExpiresPrefix.size()));
    if (!expires) return Fail(ManifestError::BadExpiry, 3);
    manifest.expires = *expires;

    std::unordered_set<PathField, Hash> seen;
    while (lines.Next(line, unterminated)) {
        ManifestEntry entry;
        const ManifestError error = ParseManifestFileLine(line, entry);
        if (error != ManifestError::None) return Fail(error, lines.number);
        // The key is the exact path, letter case included.
        if (!seen.insert(entry.path).second) return Fail(ManifestError::DuplicatePath, lines.number);
        manifest.files.push_back(entry);
    }
    // Next returns false both at the clean end and at a last line without its line feed; this
    // tells them apart. A manifest with no file lines is accepted.
    if (unterminated) return Fail(ManifestError::BadLine, lines.number);
    return {std::move(manifest), ManifestError::None, 0};
}

ManifestError ParseManifestFileLine(std::string_view line, ManifestEntry& entry) {
    // file <digest> <size> <path>
    if (!line.starts_with(kFilePrefix)) return ManifestError::BadLine;
    line.remove_prefix(kFilePrefix.size());
    // 64 digest digits and one space; the length test comes first so that index 64 exists.
    if (line.size() < 65 || line[64] != ' ') return ManifestError::BadLine;
    const auto digest = ParseSha256Hex(line.substr(0, 64));
    if (!digest) return ManifestError::BadLine;
    line.remove_prefix(65);
    // The first space ends the size, and later ones stay in the path: "10 Game\my file.dat" splits
    // into 10 and "Game\my file.dat". A second space before the size leaves it empty, which
    // ParseDecimal refuses.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return ManifestError::BadLine;
    const auto size = ParseDecimal<std::uint32_t>(line.substr(0, space));
    if (!size) return ManifestError::BadLine;
    const auto path = Utf8ToUtf16(line.substr(space + 1));
    // Filled apart from the caller's entry, which therefore stays unchanged on failure. SetPath
    // has to run before IsSafeServerPath, which examines the stored field.
    ManifestEntry parsed;
    if (!path || !SetPath(parsed.path, *path) || !IsSafeServerPath(parsed.path)) return ManifestError::BadPath;
    parsed.size = *size;
    parsed.sha256 = *digest;
    entry = parsed;
    return ManifestError::None;
}

std::optional<std::string> ManifestFileLine(const ManifestEntry& entry) {
    const auto path = Utf16ToUtf8(PathView(entry.path));
    if (!path || !IsSafeServerPath(entry.path)) return std::nullopt;
    std::string line(kFilePrefix);
    line.append(Sha256Hex(entry.sha256)).append(" ").append(std::to_string(entry.size)).append(" ").append(*path);
    return line;
}

std::optional<std::string> WriteManifest(const Manifest& manifest) {
    const auto expires = FormatUtcTime(manifest.expires);
    // The parser refuses release 0, so it is not written either.
    if (!expires || manifest.release == 0) return std::nullopt;
    std::string text;
    text.append(kHeader).append("\n");
    text.append(kReleasePrefix).append(std::to_string(manifest.release)).append("\n");
    text.append(kExpiresPrefix).append(*expires).append("\n");
    std::unordered_set<PathField, Hash> seen;
    for (const ManifestEntry& entry : manifest.files) {
        const auto line = ManifestFileLine(entry);
        if (!line || !seen.insert(entry.path).second) return std::nullopt;
        text.append(*line).append("\n");
    }
    if (text.size() > kMaxManifestSize) return std::nullopt;
    return text;
}

}  // namespace zarn
