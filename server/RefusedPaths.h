// The paths of a folder that launchers would refuse: a launcher checks every
// path of the server's list with the same rules before it downloads anything,
// and one bad path ends every player's update. The publisher therefore refuses
// such a folder whole, naming each bad path, rather than serve it.
#pragma once

#include <string>
#include <vector>

#include "server/Publisher.h"

namespace zarn::server {

// One line per refused file, in path order: its path below the root, as the
// publisher writes it ("Game/CON"), and why launchers refuse it. A path that
// differs only in letter case from an earlier one is named with that one.
// Empty when every path is fine.
std::vector<std::string> RefusedPaths(const std::vector<SourceFile>& files);

}  // namespace zarn::server
