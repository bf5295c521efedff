// A stand-in for the game: a shell script that writes how it was started (its
// arguments, its working folder, its blocked signals) to "launch.txt" in its
// working folder, whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

inline constexpr const char* kRecordingGameScript =
    "#!/bin/sh\n"
    "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd -P;\n"
    "  sed -n 's/^SigBlk:[[:space:]]*//p' /proc/self/status; } > launch.tmp && mv launch.tmp launch.txt\n";

struct GameLaunchRecord {
    std::vector<std::string> arguments;
    std::string workingFolder;
    std::string blockedSignals;  // hexadecimal mask
};

// Reads what the script wrote into `gameFolder`; false when it has not run.
bool ReadGameLaunchRecord(const std::filesystem::path& gameFolder, GameLaunchRecord& record);

}  // namespace zarn::test
