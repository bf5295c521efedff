// Every text the launcher shows, in English, Russian and Ukrainian, and the
// current language that picks among them (settled once from Game/lang.sav).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zarn {

enum Language : std::int32_t { kEnglish = 0, kRussian = 1, kUkrainian = 2 };

// Text ids, 0 to 22.
enum TextId : std::int32_t {
    kTextError = 0,              // status word of a fatal error
    kTextConnectionLost = 1,
    kTextConnecting = 2,
    kTextInternetError = 3,
    kTextNoConnection = 4,
    kTextConnected = 5,
    kTextUpdatingFileInfo = 6,
    kTextInternalError1 = 7,
    kTextInternalError2 = 8,
    kTextInternalError3 = 9,
    kTextInternalError4 = 10,
    kTextUpdateFailed = 11,
    kTextUpdatingFile = 12,      // printf format: "%d/%u" = current file from 1 / file count
    kTextApplyChanges = 13,
    kTextCancel = 14,            // the Cancel button's caption
    kTextDirectXError = 15,      // 15 to 18 are in the table but nothing asks for them
    kTextDirectXMissing = 16,
    kTextUpdatingDirectX = 17,
    kTextDirectXUpdateError = 18,  // printf format: "%d"
    // Refusals of an update that is not exactly what the publisher signed.
    kTextNotSigned = 19,         // no manifest, or its signature is not the publisher's
    kTextUpdateOlder = 20,       // a lower release than one accepted before
    kTextUpdateExpired = 21,
    kTextUpdateMismatch = 22,    // the server's files are not the manifest's
};
inline constexpr std::int32_t kTextCount = 23;

// Texts that exist in one language only.
inline constexpr const char16_t* kUnknownText = u"* Error *";  // any id outside 0..22
inline constexpr const char16_t* kGameStartFailedFormat =     // printf format, Russian in every language
    u"Не удалось запустить игру. Error=%lu";
inline constexpr const char16_t* kInitialCancelCaption = u"Отмена";  // before the window sets it

// The current language. Written by SettleLanguage on the window's thread before
// the update worker starts, then only read; atomic so that holds without a lock.
extern std::atomic<std::int32_t> g_language;

// The zero-terminated text of `id` in the current language (English for 0,
// Ukrainian for 2, Russian for anything else), kUnknownText for an id outside
// 0..22. Never null; static storage.
const char16_t* GetText(std::int32_t id);

// Sets g_language from the first four bytes of `path`, a little-endian signed
// value (a shorter file gives the bytes it has, the rest counting as zero).
// Missing, unreadable or empty files, and values outside 0..2, give Russian.
void SettleLanguage(const std::string& path = "Game/lang.sav");

}  // namespace zarn
