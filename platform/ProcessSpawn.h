// Starting another program that lives on by itself: the launcher hands over to
// the game and does not wait for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn::platform {

// Starts `program` (a path, not searched in PATH) with `arguments` after its own
// name, in `workingFolder`, with the caller's environment, default signal
// handling and an empty signal mask. The caller does not wait for it to end
// (on Windows it waits up to 5 s until the program takes input). False,
// with the system's error number (ENOENT when the program or the folder is
// missing), when it cannot be started.
bool SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder, std::uint32_t& errorCode);

}  // namespace zarn::platform
