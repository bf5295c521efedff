#include "platform/FileSync.h"

#include <unistd.h>

namespace zarn::platform {

bool SyncToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

}  // namespace zarn::platform
