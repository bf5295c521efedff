// Starting the game once every file is current: Game/KoltGame.exe with the
// launch number as its one argument and Game as its working folder.
#pragma once

#include <cstdint>
#include <string>

namespace zarn {

// The current system time in whole milliseconds since 1601-01-01 00:00 UTC.
std::int64_t LaunchNumberNow();
// The same from a count of 100-nanosecond intervals since that epoch (truncating).
std::int64_t LaunchNumberFromFileTime(std::int64_t fileTime);

// Starts the game from the working folder's Game folder and does not wait for
// it. False, with the system's error code, when it cannot be started.
bool StartGame(std::uint32_t& errorCode);

// "Не удалось запустить игру. Error=<code>", in Russian whatever the language.
std::u16string GameStartFailedText(std::uint32_t errorCode);

}  // namespace zarn
