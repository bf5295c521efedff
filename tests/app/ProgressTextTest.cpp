// The whole update's figures as the player reads them, in the three languages.
#include "app/ProgressText.h"

#include <gtest/gtest.h>

#include "app/Texts.h"
#include "files/WirePath.h"

namespace zarn {
namespace {

TEST(ProgressTextTest, FiguresInEachLanguage) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        OverallProgress progress;
        std::int32_t language;
        const char* text;
    };
    // Both amounts share the unit the total calls for, so 1 MiB of 5000 MiB reads "1.0 of 5,000
    // MB", while the speed picks its own, 512 KB/s. In these rows figures of 100 and more lose
    // their tenth. 11 MiB + 400 KiB is 11.39 MiB, shown as 11.4 and not cut to 11.3. The last
    // number is seconds: 9999 = 2 * 3600 + 46 * 60 + 39.
    const Case cases[] = {
        {{312 * kMiB, 1480 * kMiB, 11 * kMiB + 400 * 1024, 102}, kEnglish, "312 of 1,480 MB · 11.4 MB/s · 1:42 left"},
        {{312 * kMiB, 1480 * kMiB, 11 * kMiB + 400 * 1024, 102},
         kRussian,
         "312 из 1\u00a0480 МБ · 11,4 МБ/с · осталось 1:42"},
        {{312 * kMiB, 1480 * kMiB, 11 * kMiB + 400 * 1024, 102},
         kUkrainian,
         "312 з 1\u00a0480 МБ · 11,4 МБ/с · залишилось 1:42"},
        {{0, 5 * kMiB / 2, 0, -1}, kEnglish, "0.0 of 2.5 MB"},  // no speed yet
        {{300 * 1024, 600 * 1024, 50 * 1024, 6}, kEnglish, "300 of 600 KB · 50.0 KB/s · 0:06 left"},
        {{kMiB, 5000 * kMiB, 512 * 1024, 9999}, kEnglish, "1.0 of 5,000 MB · 512 KB/s · 2:46:39 left"},
        {{5 * kMiB, 5 * kMiB, kMiB, 0}, kEnglish, "5.0 of 5.0 MB · 1.0 MB/s"},  // done: no time left
        {{0, 0, 0, -1}, kEnglish, "0.0 of 0.0 KB"},
    };
    for (const Case& c : cases) {
        // A text that cannot be converted becomes "?", which matches no row and fails here.
        EXPECT_EQ(Utf16ToUtf8(ProgressText(c.progress, c.language)).value_or("?"), c.text);
    }
}

}  // namespace
}  // namespace zarn
