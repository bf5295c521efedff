/*
 * Checks how the launcher's language is chosen and what texts it then yields. SettleLanguage turns
 * the bytes of a language file into the process-wide g_language, and GetText looks an id up in the
 * language held there, so a test sets or settles the language before it asks for a text. The table
 * is checked both by rules that hold for each id and by exact wording for a selection. The disk
 * space message is built from two byte counts and is tested with the language passed in and with
 * the current one.
 */
#include "app/Texts.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Restores the process-wide language after each test.
class TextsTest : public ::testing::Test {
protected:
    void TearDown() override { g_language = kRussian; }
    // GoogleTest builds a new fixture for each test, so no test sees a language file left by
    // another.
    test::TempDir m_dir;
};

// Up to four bytes count, lowest first; missing high bytes are zero and bytes after the fourth are
// ignored. 02 00 01 is therefore 0x010002, not 2, and gives Russian, as does each value here
// outside 0 to 2. An empty file is not taken as 0, which would be English.
TEST_F(TextsTest, LanguageFileBytesGiveTheLanguage) {
    // Rows holding zero bytes pass an explicit length, because a std::string built from a plain
    // literal stops at the first zero.
    const struct {
        const char* what;
        std::string bytes;
        std::int32_t language;
    } cases[] = {
        {"0", std::string("\0\0\0\0", 4), kEnglish},
        {"1", std::string("\1\0\0\0", 4), kRussian},
        {"2", std::string("\2\0\0\0", 4), kUkrainian},
        {"3", std::string("\3\0\0\0", 4), kRussian},
        {"-1", "\xFF\xFF\xFF\xFF", kRussian},
        {"INT_MIN", std::string("\0\0\0\x80", 4), kRussian},
        {"2 in a high byte (0x02000000)", std::string("\0\0\0\x02", 4), kRussian},
        {"256", std::string("\0\1\0\0", 4), kRussian},
        {"one byte 00", std::string("\0", 1), kEnglish},
        {"one byte 02", "\x02", kUkrainian},
        {"two bytes 02 00", std::string("\2\0", 2), kUkrainian},
        {"three bytes 00 00 00", std::string("\0\0\0", 3), kEnglish},
        {"three bytes 02 00 01", std::string("\2\0\1", 3), kRussian},
        {"empty", "", kRussian},
        {"eight bytes, first four zero", std::string("\0\0\0\0\2\2\2\2", 8), kEnglish},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from the value least like the expected one, so a missed write shows.
        g_language = c.language == kEnglish ? kUkrainian : kEnglish;
        SettleLanguage(m_dir.Write("lang.sav", c.bytes).string());
        EXPECT_EQ(g_language.load(), c.language);
    }
}

TEST_F(TextsTest, UnreadableLanguageFileGivesRussian) {
    fs::create_directory(m_dir.Path() / "folder");
    for (const char* name : {"missing.sav", "folder"}) {
        SCOPED_TRACE(name);
        // Starts from another language, so Russian can only come from the call and not from an
        // earlier state.
        g_language = kEnglish;
        SettleLanguage((m_dir.Path() / name).string());
        EXPECT_EQ(g_language.load(), kRussian);
    }
}

TEST_F(TextsTest, DefaultLanguageFileIsInTheGameFolder) {
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir.Path());
    m_dir.Write("Game/lang.sav", std::string("\2\0\0\0", 4));
    // Without an argument the path is Game/lang.sav relative to the working folder, hence the
    // switch to the temporary folder. The working folder belongs to the whole process and is put
    // back before the checks.
    SettleLanguage();
    fs::current_path(previous);
    EXPECT_EQ(g_language.load(), kUkrainian);
    EXPECT_EQ(std::u16string(GetText(kTextCancel)), u"Відміна");
}

// kTextCount is the first id past the table, and negative ids must not index in front of it. The
// fallback is the same for languages 3 and -1, which have no texts of their own.
TEST_F(TextsTest, IdsOutsideTheTableGiveTheFallbackInEveryLanguage) {
    for (std::int32_t language : {0, 1, 2, 3, -1}) {
        g_language = language;
        for (std::int32_t id : {kTextCount, kTextCount + 1, 1000, INT_MAX, -1, -19, INT_MIN}) {
            SCOPED_TRACE(testing::Message() << "language " << language << " id " << id);
            EXPECT_EQ(std::u16string(GetText(id)), u"* Error *");
        }
    }
}

// Also true for an empty text, so the caller checks for emptiness separately.
bool IsAscii(std::u16string_view text) {
    for (char16_t unit : text)
        if (unit > 0x7F) return false;
    return true;
}

// One letter from U+0400 to U+04FF is enough, since translated texts may also hold Latin words and
// placeholders, as in "DirectX: %d".
bool HasCyrillic(std::u16string_view text) {
    for (char16_t unit : text)
        if (unit >= 0x0400 && unit <= 0x04FF) return true;
    return false;
}

TEST_F(TextsTest, EveryTextIsInItsLanguage) {
    for (std::int32_t id = 0; id < kTextCount; ++id) {
        SCOPED_TRACE(testing::Message() << "id " << id);
        g_language = kEnglish;
        const std::u16string english = GetText(id);
        g_language = kRussian;
        const std::u16string russian = GetText(id);
        g_language = kUkrainian;
        const std::u16string ukrainian = GetText(id);
        g_language = 7;  // anything else reads as Russian
        EXPECT_EQ(std::u16string(GetText(id)), russian);

        EXPECT_FALSE(english.empty());
        EXPECT_TRUE(IsAscii(english));
        EXPECT_TRUE(HasCyrillic(russian));
        EXPECT_TRUE(HasCyrillic(ukrainian));
        // A new text spelled alike in Russian and Ukrainian would fail here, even if both were
        // correct.
        EXPECT_NE(russian, ukrainian);
        // Letters of one alphabet that the other lacks keep the columns apart.
        EXPECT_EQ(russian.find_first_of(u"іїєґІЇЄҐ"), std::u16string::npos);
        // This catches a misplaced text only if it has one of these letters. "Отмена" has none, so
        // the exact wording below is what pins it.
        EXPECT_EQ(ukrainian.find_first_of(u"ыэъёЫЭЪЁ"), std::u16string::npos);
    }
}

// GetText returns formats with their placeholders unfilled, so a changed %d or %u shows up here as
// well as a changed word.
TEST_F(TextsTest, SpotChecksOfExactWording) {
    const struct {
        std::int32_t id;
        std::int32_t language;
        std::u16string text;
    } cases[] = {
        {kTextError, kRussian, u"Ошибка"},
        {kTextConnectionLost, kUkrainian, u"Зв'язок з сервером оновлень втрачена"},
        {kTextConnecting, kEnglish, u"Connecting to the update server ..."},
        {kTextConnecting, kRussian, u"Соединение с сервером обновлений..."},
        {kTextConnected, kEnglish, u"The connection to the update server is established. Check for updates"},
        {kTextUpdatingFileInfo, kUkrainian, u"Оновлюємо інформацію про файлах ..."},
        {kTextInternalError3, kRussian, u"Внутренняя ошибка обновления 3"},
        {kTextUpdateFailed, kUkrainian,
         u"Помилка оновлення. Спробуйте перезавантажити комп'ютер і запустити гру знову"},
        {kTextUpdatingFile, kEnglish, u"Updating file %d/%u"},
        {kTextUpdatingFile, kUkrainian, u"Оновлення файлу %d/%u"},
        {kTextCancel, kRussian, u"Отмена"},
        {kTextDirectXMissing, kEnglish,
         u"The computer may not have the required DirectX system libraries. Run online update of system "
         u"files from Microsoft website?"},
        {kTextDirectXUpdateError, kRussian, u"Ошибка обновления DirectX: %d"},
        {kTextNotSigned, kEnglish, u"The update is not signed by the publisher"},
        {kTextUpdateOlder, kRussian, u"Обновление старше установленного"},
        {kTextUpdateExpired, kUkrainian, u"Термін дії оновлення минув"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " language " << c.language);
        g_language = c.language;
        EXPECT_EQ(std::u16string(GetText(c.id)), c.text);
    }
    // This format is a constant outside the table: it is Russian whatever g_language holds.
    EXPECT_EQ(std::u16string(kGameStartFailedFormat), u"Не удалось запустить игру. Error=%lu");
}

// Each amount picks its own unit, and the decimal mark follows the language. One byte under 8 MiB
// gives 7,9 and one byte under 1 GiB gives 1023.9 MB, where rounding would give 8,0 and 1024.0.
// Thousands are not grouped: 5 TiB reads 5120.0 GB.
TEST_F(TextsTest, NotEnoughSpaceNamesBothAmounts) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const struct {
        std::int32_t language;
        std::uint64_t needed;
        std::uint64_t free;
        std::u16string text;
    } cases[] = {
        // Below a gigabyte in megabytes, the tenth cut, not rounded: 35.26 MiB shows as 35.2.
        {kEnglish, 36977246, 8 * kMiB, u"Not enough free disk space for the update: it needs 35.2 MB, 8.0 MB are free"},
        {kRussian, 36977246, 8 * kMiB - 1,
         u"Недостаточно места на диске для обновления: нужно 35,2 МБ, свободно 7,9 МБ"},
        // From a gigabyte on in gigabytes; nothing free at all is still a figure.
        {kUkrainian, 3 * 1024 * kMiB / 2, 0,
         u"Недостатньо місця на диску для оновлення: потрібно 1,5 ГБ, вільно 0,0 МБ"},
        {kEnglish, 1024 * 1024 * kMiB * 5, 1024 * kMiB - 1,
         u"Not enough free disk space for the update: it needs 5120.0 GB, 1023.9 MB are free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "language " << c.language << " needed " << c.needed);
        // g_language still holds the previous row's language here: the second row asks for Russian
        // while it is English, so the argument has to win.
        EXPECT_EQ(NotEnoughSpaceText(c.needed, c.free, c.language), c.text);
        g_language = c.language;  // the front ends' form: the current language
        EXPECT_EQ(NotEnoughSpaceText(c.needed, c.free), c.text);
    }
}

}  // namespace
}  // namespace zarn
