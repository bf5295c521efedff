// A Unix-domain socket bound at a path: a file that nobody, root included, can
// open for reading, for tests of what happens with unreadable files.
#pragma once

#include <filesystem>

namespace zarn::test {

// False when the socket cannot be made (the path must be shorter than about 100 bytes).
bool MakeSocketFile(const std::filesystem::path& path);

}  // namespace zarn::test
