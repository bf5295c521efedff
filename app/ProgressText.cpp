/*
 * Builds the progress line by appending to one string: done and total amounts, then speed and time
 * left when they are known. The language picks a set of words and separators once, and the number
 * helpers take what they need from it. Amounts are worked out in integer tenths, so no floating
 * point or system locale affects the result.
 */
#include "app/ProgressText.h"

#include "app/Texts.h"

namespace zarn {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

struct ProgressWords {
    const char16_t* of;  // "312 of 1,480 MB"
    const char16_t* kilobytes;
    const char16_t* megabytes;
    const char16_t* perSecond;   // after the unit: "MB/s"
    const char16_t* leftBefore;  // before the time
    const char16_t* leftAfter;   // after the time
    char16_t thousands;          // digit group separator
    char16_t decimal;            // decimal separator
};

// The player's own number style: "1,480.5" in English, "1 480,5" with a
// non-breaking space in Russian and Ukrainian.
constexpr ProgressWords kEnglishWords{u" of ", u"KB", u"MB", u"/s", u"", u" left", u',', u'.'};
constexpr ProgressWords kRussianWords{u" из ", u"КБ", u"МБ", u"/с", u"осталось ", u"", u'\u00a0', u','};
constexpr ProgressWords kUkrainianWords{u" з ", u"КБ", u"МБ", u"/с", u"залишилось ", u"", u'\u00a0', u','};

const ProgressWords& WordsFor(std::int32_t language) {
    switch (language) {
        case kEnglish: return kEnglishWords;
        case kUkrainian: return kUkrainianWords;
        default: return kRussianWords;
    }
}

// Collects the digits first, because where a separator goes depends on how many digits follow. A
// separator of u'\0' turns grouping off.
void AppendGrouped(std::u16string& out, std::uint64_t value, char16_t separator) {
    const std::u16string digits = [value] {
        std::u16string text;
        std::uint64_t rest = value;
        do {
            text.insert(text.begin(), static_cast<char16_t>(u'0' + rest % 10));
            rest /= 10;
        } while (rest != 0);
        return text;
    }();
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For 1480 the separator falls before the 4, where three digits remain. The check on i
        // keeps 312 from starting with one.
        if (separator != u'\0' && i != 0 && (digits.size() - i) % 3 == 0) out.push_back(separator);
        out.push_back(digits[i]);
    }
}

// `value` in `unit`s: one decimal below 100, whole numbers from there on.
void AppendAmount(std::u16string& out, std::uint64_t value, std::uint64_t unit, const ProgressWords& words) {
    // Adding half a unit rounds to the nearest tenth: 1,536 bytes in KiB give 15, shown as "1.5".
    const std::uint64_t tenths = (value * 10 + unit / 2) / unit;
    // Tested after rounding, so 99.96 becomes 1000 tenths and is shown as "100", not "100.0".
    if (tenths < 1000) {
        AppendGrouped(out, tenths / 10, words.thousands);
        out.push_back(words.decimal);
        out.push_back(static_cast<char16_t>(u'0' + tenths % 10));
    } else {
        AppendGrouped(out, (tenths + 5) / 10, words.thousands);
    }
}

void AppendTwoDigits(std::u16string& out, std::uint64_t value) {
    out.push_back(static_cast<char16_t>(u'0' + value / 10 % 10));
    out.push_back(static_cast<char16_t>(u'0' + value % 10));
}

// m:ss, or h:mm:ss from an hour on.
void AppendDuration(std::u16string& out, std::uint64_t seconds) {
    // 3,725 seconds give 1 hour, 2 minutes and 5 seconds, written "1:02:05"; 102 seconds give
    // "1:42". The leading figure is not padded.
    const std::uint64_t hours = seconds / 3600;
    const std::uint64_t minutes = seconds / 60 % 60;
    if (hours > 0) {
        AppendGrouped(out, hours, u'\0');
        out.push_back(u':');
        AppendTwoDigits(out, minutes);
    } else {
        AppendGrouped(out, minutes, u'\0');
    }
    out.push_back(u':');
    AppendTwoDigits(out, seconds % 60);
}

}  // namespace

std::u16string ProgressText(const OverallProgress& progress, std::int32_t language) {
    const ProgressWords& words = WordsFor(language);
    // The whole update's size picks the unit for both figures.
    const bool small = progress.totalBytes < kMiB;
    const std::uint64_t unit = small ? kKiB : kMiB;
    std::u16string text;
    AppendAmount(text, progress.doneBytes, unit, words);
    text += words.of;
    AppendAmount(text, progress.totalBytes, unit, words);
    text.push_back(u' ');
    text += small ? words.kilobytes : words.megabytes;
    if (progress.bytesPerSecond > 0) {
        text += u" \u00b7 ";
        // The speed picks its own unit, so a large update counted in MB can still show a slow rate
        // in KB/s.
        const bool slow = progress.bytesPerSecond < kMiB;
        AppendAmount(text, progress.bytesPerSecond, slow ? kKiB : kMiB, words);
        text.push_back(u' ');
        text += slow ? words.kilobytes : words.megabytes;
        text += words.perSecond;
    }
    // A negative time means not known, and is ruled out before the cast to unsigned below. Once
    // all bytes are done, the time is dropped too.
    if (progress.secondsLeft >= 0 && progress.doneBytes < progress.totalBytes) {
        text += u" \u00b7 ";
        text += words.leftBefore;
        AppendDuration(text, static_cast<std::uint64_t>(progress.secondsLeft));
        text += words.leftAfter;
    }
    return text;
}

std::u16string ProgressText(const OverallProgress& progress) {
    return ProgressText(progress, g_language.load(std::memory_order_relaxed));
}

}  // namespace zarn
