// A stand-in for the game: a shell script that writes how it was started (its
// arguments, its working folder, its blocked signals, how many sockets it
// inherited) to "launch.txt" in its working folder, whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

// The signal mask is read first and by the shell itself (builtins only): the
// shell clears its mask once it has started a child.
inline constexpr const char* kRecordingGameScript =
    "#!/bin/sh\n"
    "while read -r key value; do case $key in SigBlk:) mask=$value;; esac; done </proc/self/status\n"
    "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; pwd -P; echo \"$mask\";\n"
    "  ls -l /proc/$$/fd | grep -c 'socket:' || true; } > launch.tmp && mv launch.tmp launch.txt\n";

struct GameLaunchRecord {
    std::vector<std::string> arguments;
    std::string workingFolder;
    std::string blockedSignals;  // hexadecimal mask
    int inheritedSockets = -1;
};

// Reads what the script wrote into `gameFolder`; false when it has not run.
bool ReadGameLaunchRecord(const std::filesystem::path& gameFolder, GameLaunchRecord& record);

}  // namespace zarn::test
