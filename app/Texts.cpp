/*
 * Holds the launcher's texts as rows of three languages and picks one by g_language or by a
 * language passed in. Texts with an id live in one table; the two messages about bad settings keep
 * their rows inside their own functions. Values enter a text in two ways: FormatCounts fills the
 * file counts, while FillPlaces fills "%1" and "%2" for settings and disk space. SettleLanguage
 * changes the language for later calls only, as strings already built keep the one they were made
 * in.
 */
#include "app/Texts.h"

#include <cstddef>

#include "app/FormatCounts.h"
#include "files/ByteOrder.h"
#include "platform/InputFile.h"

namespace zarn {

// Russian until SettleLanguage has run, so a text asked for earlier comes out in Russian.
std::atomic<std::int32_t> g_language{kRussian};

namespace {

// The initializers below are positional, so the order of these fields decides which language each
// string belongs to.
struct TextRow {
    const char16_t* english;
    const char16_t* russian;
    const char16_t* ukrainian;
};

// Quoted exactly as shown to players, spaces before "..." and all.
constexpr TextRow kTexts[kTextCount] = {
    {u"Error", u"Ошибка", u"Помилка"},
    {u"Communication with the update server is lost", u"Связь с сервером обновлений потеряна",
     u"Зв'язок з сервером оновлень втрачена"},
    {u"Connecting to the update server ...", u"Соединение с сервером обновлений...",
     u"З'єднання з сервером оновлень ..."},
    {u"Error connecting to the Internet", u"Ошибка подключения к сети Интернет",
     u"Помилка підключення до мережі Інтернет"},
    {u"No connection to the update server", u"Нет связи с сервером обновлений", u"Немає зв'язку з сервером оновлень"},
    {u"The connection to the update server is established. Check for updates",
     u"Соединение с сервером обновлений установлено. Проверка наличия обновлений",
     u"З'єднання з сервером оновлень встановлено. Перевірка наявності оновлень"},
    {u"Update the information on the files ...", u"Обновляем информацию о файлах...",
     u"Оновлюємо інформацію про файлах ..."},
    {u"Internal update error 1", u"Внутренняя ошибка обновления 1", u"Внутрішня помилка поновлення 1"},
    {u"Internal update error 2", u"Внутренняя ошибка обновления 2", u"Внутрішня помилка поновлення 2"},
    {u"Internal update error 3", u"Внутренняя ошибка обновления 3", u"Внутрішня помилка поновлення 3"},
    {u"Internal update error 4", u"Внутренняя ошибка обновления 4", u"Внутрішня помилка поновлення 4"},
    {u"Update failed. Try restarting your computer and start the game again",
     u"Ошибка обновления. Попробуйте перегрузить компьютер и запустить игру снова",
     u"Помилка оновлення. Спробуйте перезавантажити комп'ютер і запустити гру знову"},
    {u"Updating file %d/%u", u"Обновление файла %d/%u", u"Оновлення файлу %d/%u"},
    {u"Apply changes", u"Применение изменений", u"Застосування змін"},
    {u"Cancel", u"Отмена", u"Відміна"},
    {u"DirectX error", u"Ошибка DirectX", u"Помилка DirectX"},
    {u"The computer may not have the required DirectX system libraries. Run online update of "
     u"system files from Microsoft website?",
     u"Возможно, на компьютере отсутствуют необходимые системные библиотеки DirectX. Запустить "
     u"онлайн обновление системных файлов с сайта Microsoft?",
     u"Можливо, на комп'ютері відсутні необхідні системні бібліотеки DirectX. Запустити онлайн "
     u"оновлення системних файлів з сайту Microsoft?"},
    {u"Updating DirectX Components", u"Обновление компонентов DirectX", u"Оновлення компонентів DirectX"},
    {u"DirectX update error: %d", u"Ошибка обновления DirectX: %d", u"Помилка оновлення DirectX: %d"},
    {u"The update is not signed by the publisher", u"Обновление не подписано издателем",
     u"Оновлення не підписане видавцем"},
    {u"The update is older than the installed one", u"Обновление старше установленного",
     u"Оновлення старіше за встановлене"},
    {u"The update has expired", u"Срок действия обновления истёк", u"Термін дії оновлення минув"},
    {u"The update does not match the publisher's list of files", u"Обновление не совпадает со списком файлов издателя",
     u"Оновлення не збігається зі списком файлів видавця"},
    {u"The update is not signed by the publisher and is installed without a check",
     u"Обновление не подписано издателем и устанавливается без проверки",
     u"Оновлення не підписане видавцем і встановлюється без перевірки"},
    {u"Not enough free disk space for the update: it needs %1, %2 are free",
     u"Недостаточно места на диске для обновления: нужно %1, свободно %2",
     u"Недостатньо місця на диску для оновлення: потрібно %1, вільно %2"},
};

// The row's text in `language` (English for 0, Ukrainian for 2, Russian for anything else).
const char16_t* InLanguage(const TextRow& row, std::int32_t language) {
    // Any number is accepted here, so an unexpected language falls back to Russian instead of
    // failing.
    switch (language) {
        case kEnglish: return row.english;
        case kUkrainian: return row.ukrainian;
        default: return row.russian;
    }
}

}  // namespace

// Relaxed order is enough because the language is a single number and no other data is published
// through it.
const char16_t* GetText(std::int32_t id) { return GetText(id, g_language.load(std::memory_order_relaxed)); }

const char16_t* GetText(std::int32_t id, std::int32_t language) {
    // Taken as unsigned, every negative id is out of range too.
    if (static_cast<std::uint32_t>(id) >= static_cast<std::uint32_t>(kTextCount)) return kUnknownText;
    // The id is the row's index, so the rows must stay in the order of the ids. A row missing from
    // the table would not stop the build: the last entries would become null pointers.
    return InLanguage(kTexts[id], language);
}

namespace {

// `text` with "%1" as `first` and "%2" as `second`.
std::u16string FillPlaces(std::u16string_view text, const std::u16string& first, const std::u16string& second) {
    // The text is read once and the inserted strings are not searched again, so a value that
    // itself contains "%2" appears as typed. Translations may also put the places in any order.
    std::u16string filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The size check keeps a "%" at the very end from reading past the text. Any other "%" is
        // copied unchanged.
        if (text[i] == u'%' && i + 1 < text.size() && (text[i + 1] == u'1' || text[i + 1] == u'2')) {
            filled += text[i + 1] == u'1' ? first : second;
            // Steps over the digit; the loop's own increment steps over the "%".
            ++i;
        } else {
            filled.push_back(text[i]);
        }
    }
    return filled;
}

// `format` in the player's language with "%1" as `value` and "%2" as `source`.
std::u16string FillSettingText(const TextRow& format, const std::string& value, const std::string& source) {
    // The value is the player's own bytes; shown as Latin-1 when they are not
    // plain ASCII, which keeps every byte visible.
    const auto widen = [](const std::string& bytes) {
        std::u16string wide;
        // Going through unsigned char matters where char is signed: byte 0xE9 becomes U+00E9,
        // while a direct cast would extend the sign and give U+FFE9.
        for (const char c : bytes) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        return wide;
    };
    return FillPlaces(InLanguage(format, g_language.load(std::memory_order_relaxed)), widen(value), widen(source));
}

// `bytes` in binary megabytes below a gigabyte, else in gigabytes, with one
// decimal (cut, not rounded), the separator and the unit as the language
// writes them: "20.0 MB", "1,5 ГБ".
std::u16string ByteAmountText(std::uint64_t bytes, std::int32_t language) {
    static constexpr std::uint64_t kMiB = 1024 * 1024;
    static constexpr TextRow kMegabytes = {u"MB", u"МБ", u"МБ"};
    static constexpr TextRow kGigabytes = {u"GB", u"ГБ", u"ГБ"};
    // The switch comes at exactly 1024 MB, so one byte less is still shown as "1023.9 MB".
    const bool inGigabytes = bytes >= 1024 * kMiB;
    const std::uint64_t unit = inGigabytes ? 1024 * kMiB : kMiB;
    // Whole units and remainder are multiplied separately, so a very large byte count does not
    // overflow as bytes * 10 could. For 8,388,607 bytes this is 7 * 10 + 9 = 79, shown as "7.9".
    const std::uint64_t tenths = bytes / unit * 10 + bytes % unit * 10 / unit;
    std::u16string text;
    // std::to_string gives only ASCII digits here, so each char widens directly to UTF-16.
    // Thousands are not grouped.
    for (const char digit : std::to_string(tenths / 10)) text.push_back(static_cast<char16_t>(digit));
    text.push_back(language == kEnglish ? u'.' : u',');
    text.push_back(static_cast<char16_t>(u'0' + tenths % 10));
    text.push_back(u' ');
    text += InLanguage(inGigabytes ? kGigabytes : kMegabytes, language);
    return text;
}

}  // namespace

std::u16string BadRateLimitText(const std::string& value, const std::string& source) {
    static constexpr TextRow kFormat = {
        u"The download speed limit \"%1\" (%2) is not understood. Give it in bytes per second, "
        u"for example 2M or 500K",
        u"Ограничение скорости загрузки \"%1\" (%2) не распознано. Укажите его в байтах в секунду, "
        u"например 2M или 500K",
        u"Обмеження швидкості завантаження \"%1\" (%2) не розпізнано. Вкажіть його в байтах за секунду, "
        u"наприклад 2M або 500K",
    };
    // The value goes to "%1" and its source to "%2", so all three translations must keep that
    // meaning.
    return FillSettingText(kFormat, value, source);
}

std::u16string BadConnectionsText(const std::string& value, const std::string& source) {
    static constexpr TextRow kFormat = {
        u"The number of connections \"%1\" (%2) is not understood. Give a whole number from 1 to 64, "
        u"for example 8",
        u"Число соединений \"%1\" (%2) не распознано. Укажите целое число от 1 до 64, например 8",
        u"Кількість з'єднань \"%1\" (%2) не розпізнано. Вкажіть ціле число від 1 до 64, наприклад 8",
    };
    return FillSettingText(kFormat, value, source);
}

std::u16string NotEnoughSpaceText(std::uint64_t neededBytes, std::uint64_t freeBytes, std::int32_t language) {
    // The same language goes to the sentence and to both amounts, so separators and units match
    // the text around them. Each amount picks its unit alone: one may be in GB and the other in
    // MB.
    return FillPlaces(GetText(kTextNotEnoughSpace, language), ByteAmountText(neededBytes, language),
                      ByteAmountText(freeBytes, language));
}

std::u16string NotEnoughSpaceText(std::uint64_t neededBytes, std::uint64_t freeBytes) {
    return NotEnoughSpaceText(neededBytes, freeBytes, g_language.load(std::memory_order_relaxed));
}

std::u16string StatusText(std::int32_t id, std::int32_t fileNumber, std::uint32_t fileCount) {
    // The arguments follow the text's order: the signed number for "%d", then the unsigned count
    // for "%u". For other ids both counts are ignored.
    if (id == kTextUpdatingFile) return FormatCounts(GetText(id), {fileNumber, fileCount});
    return GetText(id);
}

void SettleLanguage(const std::string& path) {
    // The zeros stand in for bytes a short file lacks: a file holding just the byte 2 reads as 2,
    // Ukrainian.
    std::uint8_t bytes[4] = {};
    std::size_t got = 0;
    platform::InputFile file;
    // When the file does not open, got stays 0 and the value is rejected below.
    if (file.Open(path)) got = file.Read(bytes, sizeof bytes);
    // Little-endian whatever the host; missing high-order bytes count as zero.
    const auto value = static_cast<std::int32_t>(GetU32LE(bytes));
    // Without the test on got, an empty or missing file would read as 0 and select English. The
    // value is signed, so four 0xFF bytes give -1 and fail the lower bound.
    const bool valid = got > 0 && value >= kEnglish && value <= kUkrainian;
    g_language.store(valid ? value : kRussian, std::memory_order_relaxed);
}

}  // namespace zarn
