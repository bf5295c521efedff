/*
 * Compares the effective user id with 0 afresh on each call.
 */
#include "platform/UserIdentity.h"

#include <unistd.h>

namespace zarn::platform {

bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace zarn::platform
