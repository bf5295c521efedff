// Inside platform/ only: a FileStamp from the system's stat data.
#pragma once

#include <sys/stat.h>

#include "platform/FileStamp.h"

namespace zarn::platform {

FileStamp StampOf(const struct stat& st);

}  // namespace zarn::platform
