// How many processors this process may run on (its affinity mask, so that
// `taskset` limits it as well as the machine's size).
#pragma once

namespace zarn::platform {

// At least 1.
unsigned UsableCores();

}  // namespace zarn::platform
