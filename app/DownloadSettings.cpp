/*
 * Turns the player's textual settings into checked numbers. Both Settle functions get their text
 * from SettingText, which prefers the command line and otherwise searches launcher.ini through
 * IniValue; they then parse it by their own rules. A setting that is absent yields its default and
 * success. One that is present but bad yields false, leaves the setting untouched and fills
 * badValue for the error message.
 */
#include "app/DownloadSettings.h"

#include <charconv>

#include <cctype>

#include "platform/InputFile.h"

namespace zarn {
namespace {

// 2^40, exclusive. It also keeps the arithmetic in ParseByteRate well inside 64 bits.
constexpr std::uint64_t kMaxRate = std::uint64_t{1} << 40;
// launcher.ini is a few lines; anything longer is not ours to read whole.
constexpr std::size_t kMaxIniBytes = 64 * 1024;

// The casts matter: a plain char may be negative for bytes above 127, which isspace does not
// accept.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool ReadSmallFile(const std::string& path, std::string& contents) {
    platform::InputFile file;
    if (!file.Open(path)) return false;
    contents.resize(kMaxIniBytes);
    // A longer file is cut at the limit, not refused, so settings beyond it are not seen. The
    // buffer is then shrunk to what was read.
    const std::size_t got = file.Read(reinterpret_cast<std::uint8_t*>(contents.data()), contents.size());
    contents.resize(got);
    return true;
}

}  // namespace

std::optional<std::uint64_t> ParseByteRate(std::string_view text) {
    text = Trim(text);
    // Whole part, then an optional fraction of up to three digits.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Checked after each digit, so whole is below 2^40 before the next multiplication and no
        // length of input can overflow it.
        if (whole >= kMaxRate) return std::nullopt;
    }
    // A digit must come first: ".5M" is refused.
    if (i == 0) return std::nullopt;
    std::uint64_t thousandths = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t digits = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
            // A fourth decimal is refused, not rounded.
            if (digits == 3) return std::nullopt;
            thousandths = thousandths * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (digits == 0) return std::nullopt;
        // Pads to thousandths: "1.5" gives 5, then 500; "1.25" gives 250.
        for (; digits < 3; ++digits) thousandths *= 10;
    }
    std::uint64_t unit = 1;
    if (i < text.size()) {
        // "B" counts only after a unit letter, so "100B" ends in the default case and is refused.
        switch (std::toupper(static_cast<unsigned char>(text[i]))) {
            case 'K': unit = 1024; break;
            case 'M': unit = 1024 * 1024; break;
            case 'G': unit = 1024 * 1024 * 1024; break;
            default: return std::nullopt;
        }
        ++i;
        if (i < text.size() && std::toupper(static_cast<unsigned char>(text[i])) == 'B') ++i;
    }
    if (i != text.size()) return std::nullopt;
    // Dividing the limit avoids multiplying first and overflowing. For G the quotient is 1024, so
    // "1024G" is refused and "1023G" passes.
    if (whole >= kMaxRate / unit) return std::nullopt;
    // "1.5M" is 1048576 + 500 * 1048576 / 1000 = 1572864. The fraction is truncated, so "0.5"
    // without a unit becomes 0 and is refused next.
    const std::uint64_t rate = whole * unit + thousandths * unit / 1000;
    if (rate == 0 || rate >= kMaxRate) return std::nullopt;
    return rate;
}

std::optional<std::string> IniValue(std::string_view text, std::string_view section, std::string_view key) {
    std::optional<std::string> value;
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Trim also removes the "\r" of Windows line ends. Without a final newline, end is npos
        // and substr takes the rest.
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // A header without its bracket closes the current section, so the keys after it are
            // not credited to the section before.
            if (line.back() != ']') {
                inSection = false;
                continue;
            }
            inSection = SameName(Trim(line.substr(1, line.size() - 2)), section);
            continue;
        }
        // The first "=" splits the line; later ones belong to the value.
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) continue;
        if (SameName(Trim(line.substr(0, equals)), key)) value = std::string(Trim(line.substr(equals + 1)));
    }
    return value;
}

namespace {

// A setting's text: the command line's value when given, else launcher.ini's
// `key` in [download]; `source` says which (for the error text).
std::optional<std::string> SettingText(const std::optional<std::string>& commandLine, const char* option,
                                       const std::string& installFolder, const char* key, std::string& source) {
    // Set even when nothing is found; callers use it only for a bad value. An empty command-line
    // value counts as given, so launcher.ini is not consulted.
    source = option;
    if (commandLine) return commandLine;
    std::string contents;
    if (!ReadSmallFile(installFolder + "/" + kLauncherIniName, contents)) return std::nullopt;
    source = kLauncherIniName;
    return IniValue(contents, "download", key);
}

}  // namespace

bool SettleDownloadSettings(const std::optional<std::string>& commandLineRate, const std::string& installFolder,
                            DownloadSettings& settings, std::string& badValue, std::string& source) {
    const std::optional<std::string> rateText =
        SettingText(commandLineRate, "--limit-rate", installFolder, "limit_rate", source);
    // Only a missing setting means no limit. "limit_rate=" with nothing after it is an empty text,
    // which ParseByteRate refuses.
    if (!rateText) {
        settings.limitRate = 0;
        return true;
    }
    const std::optional<std::uint64_t> rate = ParseByteRate(*rateText);
    if (!rate) {
        badValue = *rateText;
        return false;
    }
    settings.limitRate = *rate;
    return true;
}

bool SettleConnections(const std::optional<std::string>& commandLine, const std::string& installFolder,
                       unsigned& connections, std::string& badValue, std::string& source) {
    const std::optional<std::string> text =
        SettingText(commandLine, "--connections", installFolder, "connections", source);
    if (!text) {
        connections = kDefaultConnections;
        return true;
    }
    unsigned value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // from_chars skips no spaces and takes no sign for unsigned, so " 8" and "+8" fail; "8x" stops
    // early, and a number too large for unsigned sets error.
    if (error != std::errc() || stop != end || value < 1 || value > kMaxConnections) {
        badValue = *text;
        return false;
    }
    connections = value;
    return true;
}

}  // namespace zarn
