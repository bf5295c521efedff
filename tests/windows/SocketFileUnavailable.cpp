// Windows has no socket files: the tests that need one are left out of the
// Windows suites (see CMakeLists.txt), and this stand-in says it cannot make one.
#include "tests/support/SocketFile.h"

namespace zarn::test {

bool MakeSocketFile(const std::filesystem::path& /*path*/) { return false; }

}  // namespace zarn::test
