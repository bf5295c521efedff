// Every text the launcher shows, in English, Russian and Ukrainian, and the
// current language that picks among them (settled once from Game/lang.sav).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "update/TextId.h"

namespace zarn {

enum Language : std::int32_t { kEnglish = 0, kRussian = 1, kUkrainian = 2 };

// Texts that exist in one language only.
inline constexpr const char16_t* kUnknownText = u"* Error *";  // any id outside the table
inline constexpr const char16_t* kGameStartFailedFormat =      // printf format, Russian in every language
    u"Не удалось запустить игру. Error=%lu";
inline constexpr const char16_t* kInitialCancelCaption = u"Отмена";  // before the window sets it

// The current language. Written by SettleLanguage on the window's thread before
// the update worker starts, then only read; atomic so that holds without a lock.
extern std::atomic<std::int32_t> g_language;

// The zero-terminated text of `id` in the current language (English for 0,
// Ukrainian for 2, Russian for anything else), kUnknownText for an id outside
// the table (0..kTextCount-1). Never null; static storage.
const char16_t* GetText(std::int32_t id);
// The same in `language` (English for 0, Ukrainian for 2, Russian for anything else).
const char16_t* GetText(std::int32_t id, std::int32_t language);

// The status line the update engine reports as `id`, in the current language:
// its text, with file `fileNumber` (from 1) of `fileCount` filled in for
// kTextUpdatingFile ("Updating file %d/%u").
std::u16string StatusText(std::int32_t id, std::int32_t fileNumber, std::uint32_t fileCount);

// The error for an update that does not fit on the disk, in `language`: what
// it needs and what is free, each in MB or GB ("Not enough free disk space
// for the update: it needs 20.0 MB, 7.9 MB are free").
std::u16string NotEnoughSpaceText(std::uint64_t neededBytes, std::uint64_t freeBytes, std::int32_t language);
// The same in the current language.
std::u16string NotEnoughSpaceText(std::uint64_t neededBytes, std::uint64_t freeBytes);

// The error for a download rate limit that is not a rate, in the current
// language: names the value as given and where it came from ("--limit-rate" or
// "launcher.ini").
std::u16string BadRateLimitText(const std::string& value, const std::string& source);
// The same for --connections or launcher.ini's connections=.
std::u16string BadConnectionsText(const std::string& value, const std::string& source);

// Sets g_language from the first four bytes of `path`, a little-endian signed
// value (a shorter file gives the bytes it has, the rest counting as zero).
// Missing, unreadable or empty files, and values outside 0..2, give Russian.
void SettleLanguage(const std::string& path = "Game/lang.sav");

}  // namespace zarn
