#include "platform/ProcessSpawn.h"

#include <signal.h>
#include <spawn.h>

#include <cerrno>

extern char** environ;

namespace zarn::platform {

namespace {

// Undoes what the launcher does to signals for itself (SIGINT and SIGTERM are
// blocked and read by a watcher thread): the child would otherwise inherit the
// mask and could not be interrupted.
bool ResetSignals(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigset_t stopSignals;
    sigemptyset(&none);
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGPIPE);
    return posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes, &stopSignals) == 0 &&
           posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

}  // namespace

bool SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder, std::uint32_t& errorCode) {
    std::vector<std::string> owned{program};
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int result = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    if (result == 0 && !ResetSignals(attributes)) result = EINVAL;
    pid_t child = 0;
    // posix_spawn reports a failed chdir or exec in the child as its own result.
    if (result == 0) result = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    errorCode = static_cast<std::uint32_t>(result);
    return result == 0;
}

}  // namespace zarn::platform
