// Who the process runs as, for the few choices that depend on it.
#pragma once

namespace zarn::platform {

// True when the process runs with the superuser's effective id.
bool RunningAsRoot();

}  // namespace zarn::platform
