#include "app/GameLaunch.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/Texts.h"
#include "platform/ProcessSpawn.h"
#include "platform/SystemTime.h"

namespace zarn {

namespace {

constexpr std::int64_t kFileTimePerMs = 10000;

std::u16string Decimal(std::uint64_t value) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

// The platform layer takes UTF-8 paths; string() would give the ANSI code page on Windows.
std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::int64_t LaunchNumberFromFileTime(std::int64_t fileTime) { return fileTime / kFileTimePerMs; }

std::int64_t LaunchNumberNow() { return LaunchNumberFromFileTime(platform::SystemFileTimeNow()); }

// The game gets an absolute path, so that it starts from Game whatever the
// launcher's own folder is called. There is nothing like waiting until the
// game is idle for input here: the launcher hands over at once.
bool StartGame(std::uint32_t& errorCode) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) {
        errorCode = static_cast<std::uint32_t>(error.value());
        return false;
    }
    const std::filesystem::path gameFolder = here / "Game";
    return platform::SpawnProgram(Utf8Of(gameFolder / "KoltGame.exe"), {std::to_string(LaunchNumberNow())},
                                  Utf8Of(gameFolder), errorCode);
}

std::u16string GameStartFailedText(std::uint32_t errorCode) {
    std::u16string text = kGameStartFailedFormat;
    const std::u16string placeholder = u"%lu";
    const auto at = text.find(placeholder);
    if (at != std::u16string::npos) text.replace(at, placeholder.size(), Decimal(errorCode));
    return text;
}

}  // namespace zarn
